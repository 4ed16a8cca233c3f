// The PNG writer: signature, IHDR, one IDAT holding a stored-block zlib stream, IEND.
#include "shell/png_writer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "shell/checksums.hpp"
#include "shell/console_name.hpp"
#include "shell/event_log.hpp"

namespace mosskit {

namespace {

constexpr std::size_t max_stored_block = 65535;
constexpr std::size_t max_chunk_length = 0x7FFFFFFF;
// Sixteen whole stored blocks per write: large writes, and small enough to stay in cache.
constexpr std::size_t stream_buffer_size = 16 * (5 + max_stored_block);

void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

std::size_t stored_block_count(std::size_t raw) {
    return raw == 0 ? 1 : (raw + max_stored_block - 1) / max_stored_block;
}

// Copies the next `n` raw bytes: each row is a filter byte 0 and then the row's pixels.
void take_raw(ZlibImageStream& s, std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        if (s.offset == 0) {
            *out++ = 0;
            --n;
            s.offset = 1;
        }
        std::size_t k = std::min(s.row_bytes + 1 - s.offset, n);
        std::memcpy(out, s.rgb + s.row * s.row_bytes + (s.offset - 1), k);
        out += k;
        n -= k;
        s.offset += k;
        if (s.offset == s.row_bytes + 1) {
            s.offset = 0;
            ++s.row;
        }
    }
}

// One stored block: BFINAL and type 00, LEN and NLEN little-endian, the data.
std::size_t put_stored_block(ZlibImageStream& s, std::uint8_t* out) {
    std::size_t len = std::min(s.raw_left, max_stored_block);
    out[0] = s.raw_left == len ? 1 : 0;
    out[1] = std::uint8_t(len);
    out[2] = std::uint8_t(len >> 8);
    out[3] = std::uint8_t(~len);
    out[4] = std::uint8_t(~len >> 8);
    take_raw(s, out + 5, len);
    s.adler = zlib_adler32(out + 5, len, s.adler);  // while the block is still in cache
    s.raw_left -= len;
    s.blocks_left -= 1;
    return 5 + len;
}

timespec monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

double seconds_since(const timespec& then) {
    timespec now = monotonic_now();
    return double(now.tv_sec - then.tv_sec) + double(now.tv_nsec - then.tv_nsec) / 1e9;
}

// Until the stream can take bytes again (or has an error for the next write to report);
// false once it has taken nothing for the whole patience, or a stop was asked for.
bool wait_until_writable(const PngSink& sink) {
    for (;;) {
        double left = stream_patience_seconds - seconds_since(sink.last_progress);
        if (left <= 0) return false;
        // Without a stop descriptor poll ignores the second entry (a negative fd).
        pollfd p[2] = {{sink.fd, POLLOUT, 0}, {sink.stop_fd, POLLIN, 0}};
        int n = poll(p, 2, int(left * 1000) + 1);
        if (n > 0 && p[1].revents) return false;
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Every byte or false. The stream was opened without blocking, so that no write holds the
// thread: a full pipe (EAGAIN) is waited for, never taken as the end.
bool put_stream(PngSink& sink, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(sink.fd, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
            sink.last_progress = monotonic_now();
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_writable(sink))) {
            return false;
        }
    }
    return true;
}

bool put_file(PngSink& sink, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::pwrite(sink.fd, bytes, size, off_t(sink.offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        sink.offset += n;
    }
    return true;
}

bool write_all(PngSink& sink, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return sink.stream ? put_stream(sink, bytes, size) : put_file(sink, bytes, size);
}

// The IDAT chunk, streamed through a buffer of whole pieces rather than built in one
// piece: the bytes are the same, without another image-sized allocation.
bool write_idat_chunk(PngSink& sink, int width, int height, const std::uint8_t* rgb, std::uint8_t* buffer) {
    std::uint8_t head[8];
    store_be32(head, std::uint32_t(zlib_stream_size(width, height)));
    std::memcpy(head + 4, "IDAT", 4);
    std::uint32_t crc = png_crc32(head + 4, 4);
    if (!write_all(sink, head, sizeof head)) return false;
    ZlibImageStream stream = start_zlib_stream(width, height, rgb);
    while (std::size_t size = next_zlib_pieces(stream, buffer, stream_buffer_size)) {
        crc = png_crc32(buffer, size, crc);
        if (!write_all(sink, buffer, size)) return false;
    }
    std::uint8_t tail[4];
    store_be32(tail, crc);
    return write_all(sink, tail, sizeof tail);
}

struct PngImage {
    int width = 0, height = 0;
    const std::uint8_t* rgb = nullptr;
    std::uint8_t* buffer = nullptr;  // stream_buffer_size bytes to stream the IDAT through
};

bool write_png_file(PngSink& sink, int width, int height, const std::uint8_t* rgb, std::uint8_t* buffer) {
    static const std::uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::uint8_t ihdr[13] = {};
    store_be32(ihdr, std::uint32_t(width));
    store_be32(ihdr + 4, std::uint32_t(height));
    ihdr[8] = 8;  // bit depth; colour type 2 (RGB), the rest 0
    ihdr[9] = 2;
    return write_all(sink, signature, sizeof signature) && write_png_chunk(sink, "IHDR", ihdr, sizeof ihdr) &&
           write_idat_chunk(sink, width, height, rgb, buffer) && write_png_chunk(sink, "IEND", nullptr, 0);
}

// Opens the path as given, so that the system follows its links and applies its permissions
// and protections (fs.protected_regular, fs.protected_symlinks) itself. Never truncated: the
// old picture stays until the new one is known to fit. Without blocking, so that a FIFO
// without a reader fails at once (ENXIO) instead of holding the window and the signals that
// end the run. A first try that creates only a new file tells whether this run made it.
int open_target(const std::string& path, bool& created) {
    constexpr int flags = O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags | O_EXCL, 0666);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), flags, 0666);
    return fd;
}

// Claims the blocks of the whole picture before its first byte is written. fallocate itself,
// not posix_fallocate: where the file system lacks it, glibc's stand-in writes into the file.
// Such a file system is written all the same, and a full disk then fails at the write.
bool reserve(int fd, std::size_t length) {
    for (;;) {
        if (fallocate(fd, 0, 0, off_t(length)) == 0) return true;
        if (errno != EINTR) return errno == EOPNOTSUPP || errno == ENOSYS;
    }
}

// A regular file keeps its inode, owner, mode and other names: the picture is written over
// it from the start, once its length is reserved, and the file is cut to that length. A file
// made just now holds no old picture to keep, and is removed again if the write fails, so it
// goes without the reservation (which costs a pass over its pages on tmpfs).
bool write_in_place(PngSink& sink, const PngImage& image, bool made_now) {
    std::size_t length = png_file_size(image.width, image.height);
    return (made_now || reserve(sink.fd, length)) &&
           write_png_file(sink, image.width, image.height, image.rgb, image.buffer) &&
           ftruncate(sink.fd, off_t(length)) == 0;
}

// A file this call made and could not fill goes again, while the path still names it.
void remove_created(const std::string& path, const FileIdentity& made) {
    struct stat named {};
    if (lstat(path.c_str(), &named) == 0 && named.st_dev == made.device && named.st_ino == made.inode)
        unlink(path.c_str());
}

// The open target, as far as it is ours to write: never the open log.
bool write_target(int fd, const FileIdentity& target, bool made_now, const PngImage& image,
                  const PngWriteRules& rules, std::string& error) {
    if (same_written_file(target, rules.log)) {
        error = "the screenshot and the logging file are the same file";
        return false;
    }
    PngSink sink{fd, target.type != S_IFREG, 0, monotonic_now(), rules.stop_fd};
    return sink.stream ? write_png_file(sink, image.width, image.height, image.rgb, image.buffer)
                       : write_in_place(sink, image, made_now);
}

}  // namespace

std::size_t png_raw_size(int width, int height) { return std::size_t(height) * (1 + 3 * std::size_t(width)); }

std::size_t zlib_stream_size(int width, int height) {
    std::size_t raw = png_raw_size(width, height);
    return 2 + raw + 5 * stored_block_count(raw) + 4;
}

std::size_t png_file_size(int width, int height) { return zlib_stream_size(width, height) + 57; }

ZlibImageStream start_zlib_stream(int width, int height, const std::uint8_t* rgb) {
    ZlibImageStream s;
    s.rgb = rgb;
    s.row_bytes = 3 * std::size_t(width);
    s.raw_left = png_raw_size(width, height);
    s.blocks_left = stored_block_count(s.raw_left);
    return s;
}

std::size_t next_zlib_pieces(ZlibImageStream& s, std::uint8_t* out, std::size_t capacity) {
    std::size_t used = 0;
    if (!s.header_done && capacity >= 2) {
        out[used++] = 0x78;  // deflate, 32 KiB window
        out[used++] = 0x01;  // no dictionary, fastest level; 0x7801 is a multiple of 31
        s.header_done = true;
    }
    while (s.blocks_left > 0 && capacity - used >= 5 + std::min(s.raw_left, max_stored_block))
        used += put_stored_block(s, out + used);
    if (s.blocks_left == 0 && !s.trailer_done && capacity - used >= 4) {
        store_be32(out + used, s.adler);
        used += 4;
        s.trailer_done = true;
    }
    return used;
}

bool write_png_chunk(PngSink& sink, const char type[4], const std::uint8_t* data, std::size_t size) {
    std::uint8_t head[8];
    store_be32(head, std::uint32_t(size));
    std::memcpy(head + 4, type, 4);
    std::uint32_t crc = png_crc32(head + 4, 4);
    if (size > 0) crc = png_crc32(data, size, crc);
    std::uint8_t tail[4];
    store_be32(tail, crc);
    return write_all(sink, head, sizeof head) && write_all(sink, data, size) &&
           write_all(sink, tail, sizeof tail);
}

bool write_png(const std::string& path, int width, int height, const std::uint8_t* rgb, std::string& error,
               const PngWriteRules& rules) {
    error = "cannot write screenshot " + console_safe_value(path);
    if (zlib_stream_size(width, height) > max_chunk_length) return false;
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[stream_buffer_size]);
    if (!buffer) {
        error = not_enough_memory_message;  // before any file is touched
        return false;
    }

    ensure_parent_directories(path);
    bool created = false;
    int fd = open_target(path, created);
    if (fd < 0) return false;
    FileIdentity target = identity_of(fd);
    PngImage image{width, height, rgb, buffer.get()};
    bool written = target.known && write_target(fd, target, created, image, rules, error);
    if (::close(fd) == 0 && written) {
        error.clear();
        return true;
    }
    if (created) remove_created(path, target);
    return false;
}

}  // namespace mosskit
