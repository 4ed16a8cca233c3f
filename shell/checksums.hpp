// The two checksums a PNG file carries: the CRC-32 of each chunk and the Adler-32 of
// the zlib stream, each with a fast path where the processor allows one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mosskit {

// The PNG (ISO 3309) CRC-32; pass the previous result to continue a running CRC.
std::uint32_t png_crc32(const std::uint8_t* data, std::size_t size, std::uint32_t previous = 0);
// The same by slicing tables alone, as on processors without carry-less multiplication.
std::uint32_t png_crc32_by_tables(const std::uint8_t* data, std::size_t size, std::uint32_t previous = 0);

// The zlib Adler-32; pass the previous result (initially 1) to continue.
std::uint32_t zlib_adler32(const std::uint8_t* data, std::size_t size, std::uint32_t previous = 1);

}  // namespace mosskit
