// The CRC-32 and Adler-32 against zlib's, the fast paths and the table path alike.
#include "shell/checksums.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace mosskit;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = std::uint8_t(gen());
    return bytes;
}

}  // namespace

TEST(PngChecksums, MatchZlibForAllLengthsAndOffsets) {
    Bytes data = random_bytes(std::size_t(1 << 10) * 342 * 3, 7);  // a little over 1 MiB
    // Runs of 0xFF are the worst case for the deferred Adler-32 modulo.
    Bytes ones(data.size(), 0xFF);
    for (const Bytes* buffer : {&data, &ones}) {
        for (std::size_t size : {0u, 1u, 7u, 8u, 9u, 63u, 5552u, 5553u, 11104u, 65536u, 1u << 20}) {
            for (std::size_t offset : {0u, 3u}) {
                const std::uint8_t* p = buffer->data() + offset;
                EXPECT_EQ(png_crc32(p, size), crc32(0, p, unsigned(size))) << size << "+" << offset;
                EXPECT_EQ(png_crc32_by_tables(p, size), crc32(0, p, unsigned(size))) << size << "+" << offset;
                EXPECT_EQ(zlib_adler32(p, size), adler32(1, p, unsigned(size))) << size << "+" << offset;
            }
        }
    }
    // Continuing a running checksum gives the same as one pass.
    EXPECT_EQ(png_crc32(data.data() + 100, 900, png_crc32(data.data(), 100)), png_crc32(data.data(), 1000));
    EXPECT_EQ(png_crc32_by_tables(data.data() + 100, 900, png_crc32_by_tables(data.data(), 100)),
              png_crc32(data.data(), 1000));
    EXPECT_EQ(zlib_adler32(data.data() + 100, 900, zlib_adler32(data.data(), 100)),
              zlib_adler32(data.data(), 1000));
}
