// The PNG writer: signature, IHDR, one IDAT holding a stored-block zlib stream, IEND.
#include "shell/png_writer.hpp"

#include <fcntl.h>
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
#include "shell/file_identity.hpp"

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

// Every byte or false. The file was opened without blocking: a FIFO or device that
// cannot take more at once (EAGAIN) has stopped reading, and that is a failure, never a wait.
bool write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The IDAT chunk, streamed through a buffer of whole pieces rather than built in one
// piece: the bytes are the same, without another image-sized allocation.
bool write_idat_chunk(int fd, int width, int height, const std::uint8_t* rgb, std::uint8_t* buffer) {
    std::uint8_t head[8];
    store_be32(head, std::uint32_t(zlib_stream_size(width, height)));
    std::memcpy(head + 4, "IDAT", 4);
    std::uint32_t crc = png_crc32(head + 4, 4);
    if (!write_all(fd, head, sizeof head)) return false;
    ZlibImageStream stream = start_zlib_stream(width, height, rgb);
    while (std::size_t size = next_zlib_pieces(stream, buffer, stream_buffer_size)) {
        crc = png_crc32(buffer, size, crc);
        if (!write_all(fd, buffer, size)) return false;
    }
    std::uint8_t tail[4];
    store_be32(tail, crc);
    return write_all(fd, tail, sizeof tail);
}

struct PngImage {
    int width = 0, height = 0;
    const std::uint8_t* rgb = nullptr;
    std::uint8_t* buffer = nullptr;  // stream_buffer_size bytes to stream the IDAT through
};

bool write_png_file(int fd, int width, int height, const std::uint8_t* rgb, std::uint8_t* buffer) {
    static const std::uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::uint8_t ihdr[13] = {};
    store_be32(ihdr, std::uint32_t(width));
    store_be32(ihdr + 4, std::uint32_t(height));
    ihdr[8] = 8;  // bit depth; colour type 2 (RGB), the rest 0
    ihdr[9] = 2;
    return write_all(fd, signature, sizeof signature) && write_png_chunk(fd, "IHDR", ihdr, sizeof ihdr) &&
           write_idat_chunk(fd, width, height, rgb, buffer) && write_png_chunk(fd, "IEND", nullptr, 0);
}

// Removes what a failed write left, but only the regular file we opened: never a
// device such as /dev/full, nor whatever a symbolic link points at.
void remove_partial_file(const std::string& path, const struct stat& opened) {
    struct stat named {};
    if (!S_ISREG(opened.st_mode) || lstat(path.c_str(), &named) != 0) return;
    if (named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) unlink(path.c_str());
}

// The whole file, then the close; false when any of it fails.
bool write_and_close(int fd, const PngImage& image) {
    bool ok = write_png_file(fd, image.width, image.height, image.rgb, image.buffer);
    return ::close(fd) == 0 && ok;
}

// Straight into the path: a FIFO, a device, or a file whose folder takes no new file. Without
// blocking, so that a FIFO with no reader fails at once (ENXIO) instead of holding the window,
// and the signals that end the run, in open() for ever.
bool write_in_place(const std::string& path, const PngImage& image) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat opened {};
    fstat(fd, &opened);
    if (write_and_close(fd, image)) return true;
    remove_partial_file(path, opened);
    return false;
}

// A new file of our own beside `target`, named in `made`; -1 when none can be made there.
int create_beside(const std::string& target, std::string& made) {
    std::size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        made = folder + "." + name + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".part";
        int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// A regular file, or none yet: the picture goes to a new file in the same folder, which
// replaces the old one only once it is complete, so a failure (a full disk) leaves the old
// file as it was.
bool write_replacing(const std::string& target, const PngImage& image) {
    std::string part;
    int fd = create_beside(target, part);
    if (fd < 0) {
        // A folder we may not add to: the file itself may still be writable. Any other
        // failure (no space for a new file) must not cost the old one.
        bool not_ours = errno == EACCES || errno == EPERM || errno == ENAMETOOLONG;
        return not_ours && write_in_place(target, image);
    }
    struct stat old {};
    if (stat(target.c_str(), &old) == 0 && fchmod(fd, old.st_mode & 0777) != 0) {
        // The new file keeps the default permissions then; the picture matters more.
    }
    if (write_and_close(fd, image) && rename(part.c_str(), target.c_str()) == 0) return true;
    unlink(part.c_str());
    return false;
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

bool write_png_chunk(int fd, const char type[4], const std::uint8_t* data, std::size_t size) {
    std::uint8_t head[8];
    store_be32(head, std::uint32_t(size));
    std::memcpy(head + 4, type, 4);
    std::uint32_t crc = png_crc32(head + 4, 4);
    if (size > 0) crc = png_crc32(data, size, crc);
    std::uint8_t tail[4];
    store_be32(tail, crc);
    return write_all(fd, head, sizeof head) && write_all(fd, data, size) && write_all(fd, tail, sizeof tail);
}

bool write_png(const std::string& path, int width, int height, const std::uint8_t* rgb, std::string& error) {
    error = "cannot write screenshot " + console_safe_value(path);
    if (zlib_stream_size(width, height) > max_chunk_length) return false;
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[stream_buffer_size]);
    if (!buffer) {
        error = not_enough_memory_message;  // before any file is touched
        return false;
    }

    ensure_parent_directories(path);
    PngImage image{width, height, rgb, buffer.get()};
    struct stat named {};
    bool exists = lstat(path.c_str(), &named) == 0;
    std::string target = path;
    if (exists && S_ISLNK(named.st_mode)) {  // the picture replaces the link's target, not the link
        target = resolved_path(path);
        exists = stat(target.c_str(), &named) == 0;
    }
    bool ok =
        exists && !S_ISREG(named.st_mode) ? write_in_place(path, image) : write_replacing(target, image);
    if (!ok) return false;
    error.clear();
    return true;
}

}  // namespace mosskit
