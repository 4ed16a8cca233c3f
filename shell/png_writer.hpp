// A PNG writer without an image library: truecolour RGB in a zlib stream of stored
// (uncompressed) deflate blocks, with its own CRC-32 and Adler-32 (shell/checksums.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "shell/file_identity.hpp"

namespace mosskit {

// What a picture reports when the memory for it cannot be had.
inline constexpr const char* not_enough_memory_message = "not enough memory for screenshot";

// What a picture's write must respect besides its path.
struct PngWriteRules {
    FileIdentity log;  // the open log, which the picture never goes into
    int stop_fd = -1;  // readable once a stop was asked for: abandons a stream's wait at once
};

// Writes `rgb` (width * height * 3 bytes, rows top to bottom, width and height >= 1) as a PNG
// file at `path`, creating its parent directories. The path is opened as given, never
// truncated: the system follows its links and applies its permissions and its own protections,
// and what it refuses stays refused. A regular file is rewritten in place, so its inode, owner,
// mode and other names stay: in a file that was there before, the picture's whole length is
// reserved first, so that a full disk or a file-size limit fails before the old picture is
// touched. Anything else (a FIFO, a pipe, a device) is a stream that may take the bytes as
// slowly as it likes: the write fails only once it has taken nothing for
// stream_patience_seconds, or at once when `rules.stop_fd` becomes readable. A FIFO without a reader fails at
// once. On failure `error` reads "cannot write screenshot " and the path (not_enough_memory_message when its
// buffer cannot be had, "the screenshot and the logging file are the same file" when the path names the open
// log, which is then left alone), and a file that this call created is removed.
bool write_png(const std::string& path, int width, int height, const std::uint8_t* rgb, std::string& error,
               const PngWriteRules& rules = {});

inline constexpr double stream_patience_seconds = 5.0;

// The open file as the writer uses it: a regular file is written at known offsets, a stream
// as it takes the bytes.
struct PngSink {
    int fd = -1;
    bool stream = false;
    long long offset = 0;      // a regular file's next byte
    timespec last_progress{};  // a stream's last write that took bytes (CLOCK_MONOTONIC)
    int stop_fd = -1;
};

// One chunk: length, type, data, CRC-32 of type and data. False when a write fails.
bool write_png_chunk(PngSink& sink, const char type[4], const std::uint8_t* data, std::size_t size);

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
