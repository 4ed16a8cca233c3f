// A PNG writer without an image library: truecolour RGB in a zlib stream of stored
// (uncompressed) deflate blocks, with its own CRC-32 and Adler-32 (shell/checksums.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mosskit {

// What a picture reports when the memory for it cannot be had.
inline constexpr const char* not_enough_memory_message = "not enough memory for screenshot";

// Writes `rgb` (width * height * 3 bytes, rows top to bottom, width and height >= 1) as
// a PNG file, creating its parent directories. The path is opened without blocking: a FIFO
// without a reader, or a FIFO or device that stops taking bytes, is a failure, not a wait.
// A regular file (or a link's target) is replaced only by a complete new file written beside
// it, so a failed write leaves it as it was. Every write and the close are checked: on failure
// `error` reads "cannot write screenshot " and the path (not_enough_memory_message when its
// buffer cannot be had), and nothing partly written is left (a device is left alone).
bool write_png(const std::string& path, int width, int height, const std::uint8_t* rgb, std::string& error);

// One chunk: length, type, data, CRC-32 of type and data. False when a write fails.
bool write_png_chunk(int fd, const char type[4], const std::uint8_t* data, std::size_t size);

// Sizes for a width * height image: the raw rows (a filter byte before each row),
// the zlib stream around them, and the whole file.
std::size_t png_raw_size(int width, int height);
std::size_t zlib_stream_size(int width, int height);
std::size_t png_file_size(int width, int height);

// The zlib stream of an image's raw rows (filter byte 0, then the row), cut into stored
// blocks of at most 65535 bytes, produced piece by piece.
struct ZlibImageStream {
    const std::uint8_t* rgb = nullptr;
    std::size_t row_bytes = 0;
    std::size_t row = 0;     // where the next raw byte comes from
    std::size_t offset = 0;  // within the raw row; 0 is the filter byte
    std::size_t raw_left = 0;
    std::size_t blocks_left = 0;
    std::uint32_t adler = 1;
    bool header_done = false;
    bool trailer_done = false;
};

ZlibImageStream start_zlib_stream(int width, int height, const std::uint8_t* rgb);

// Writes the next whole pieces (header, stored blocks, Adler-32) that fit in `capacity`
// bytes of `out`; returns how many bytes, 0 once the stream is complete. A capacity of
// 65540 bytes or more always makes progress.
std::size_t next_zlib_pieces(ZlibImageStream& stream, std::uint8_t* out, std::size_t capacity);

}  // namespace mosskit
