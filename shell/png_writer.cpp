// The PNG writer: signature, IHDR, one IDAT holding a stored-block zlib stream, IEND.
#include "shell/png_writer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "shell/event_log.hpp"

namespace mosskit {

namespace {

constexpr std::size_t max_stored_block = 65535;
constexpr std::uint32_t adler_modulus = 65521;
// The most bytes whose sums cannot overflow 32 bits before the modulo is taken.
constexpr std::size_t adler_run = 5552;

using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Slicing-by-8: table k advances the CRC over a byte followed by k zero bytes.
constexpr CrcTables make_crc_tables() {
    CrcTables t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}

constexpr CrcTables crc_tables = make_crc_tables();

std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// Walks the raw image data: each row is a filter byte 0 and then the row's pixels.
struct RawRows {
    const std::uint8_t* rgb;
    std::size_t row_bytes;
    std::size_t row = 0;
    std::size_t offset = 0;  // within the raw row; 0 is the filter byte
};

void take_raw(RawRows& rows, std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        if (rows.offset == 0) {
            *out++ = 0;
            --n;
            rows.offset = 1;
        }
        std::size_t k = std::min(rows.row_bytes + 1 - rows.offset, n);
        std::memcpy(out, rows.rgb + rows.row * rows.row_bytes + (rows.offset - 1), k);
        out += k;
        n -= k;
        rows.offset += k;
        if (rows.offset == rows.row_bytes + 1) {
            rows.offset = 0;
            ++rows.row;
        }
    }
}

std::size_t stored_block_count(std::size_t raw) {
    return raw == 0 ? 1 : (raw + max_stored_block - 1) / max_stored_block;
}

bool write_all(std::FILE* file, const void* data, std::size_t size) {
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

// Removes what a failed write left, but only the regular file we opened: never a
// device such as /dev/full, nor whatever a symbolic link points at.
void remove_partial_file(const std::string& path, const struct stat& opened) {
    struct stat named{};
    if (!S_ISREG(opened.st_mode) || lstat(path.c_str(), &named) != 0) return;
    if (named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) unlink(path.c_str());
}

bool write_png_file(std::FILE* file, int width, int height, const std::uint8_t* stream,
                    std::size_t stream_size) {
    static const std::uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::uint8_t ihdr[13] = {};
    store_be32(ihdr, std::uint32_t(width));
    store_be32(ihdr + 4, std::uint32_t(height));
    ihdr[8] = 8;  // bit depth; colour type 2 (RGB), the rest 0
    ihdr[9] = 2;
    return write_all(file, signature, sizeof signature) && write_png_chunk(file, "IHDR", ihdr, sizeof ihdr) &&
           write_png_chunk(file, "IDAT", stream, stream_size) && write_png_chunk(file, "IEND", nullptr, 0);
}

}  // namespace

std::uint32_t png_crc32(const std::uint8_t* data, std::size_t size, std::uint32_t previous) {
    const auto& t = crc_tables;
    std::uint32_t c = ~previous;
    for (; size >= 8; data += 8, size -= 8) {
        std::uint32_t lo = load_le32(data) ^ c;
        std::uint32_t hi = load_le32(data + 4);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; size > 0; ++data, --size) c = t[0][(c ^ *data) & 0xFF] ^ (c >> 8);
    return ~c;
}

std::uint32_t zlib_adler32(const std::uint8_t* data, std::size_t size, std::uint32_t previous) {
    std::uint32_t a = previous & 0xFFFF;
    std::uint32_t b = previous >> 16;
    while (size > 0) {
        std::size_t n = std::min(size, adler_run);
        size -= n;
        for (; n >= 8; data += 8, n -= 8) {
            for (int i = 0; i < 8; ++i) {
                a += data[i];
                b += a;
            }
        }
        for (; n > 0; ++data, --n) {
            a += *data;
            b += a;
        }
        a %= adler_modulus;
        b %= adler_modulus;
    }
    return b << 16 | a;
}

std::size_t png_raw_size(int width, int height) {
    return std::size_t(height) * (1 + 3 * std::size_t(width));
}

std::size_t zlib_stream_size(int width, int height) {
    std::size_t raw = png_raw_size(width, height);
    return 2 + raw + 5 * stored_block_count(raw) + 4;
}

std::size_t png_file_size(int width, int height) { return zlib_stream_size(width, height) + 57; }

void build_zlib_stream(int width, int height, const std::uint8_t* rgb, std::uint8_t* out) {
    RawRows rows{rgb, 3 * std::size_t(width)};
    std::size_t remaining = png_raw_size(width, height);
    std::uint32_t adler = 1;
    *out++ = 0x78;  // deflate, 32 KiB window
    *out++ = 0x01;  // no dictionary, fastest level; 0x7801 is a multiple of 31
    do {
        std::size_t len = std::min(remaining, max_stored_block);
        out[0] = remaining == len ? 1 : 0;  // BFINAL, block type 00 (stored)
        out[1] = std::uint8_t(len);
        out[2] = std::uint8_t(len >> 8);
        out[3] = std::uint8_t(~len);
        out[4] = std::uint8_t(~len >> 8);
        out += 5;
        take_raw(rows, out, len);
        adler = zlib_adler32(out, len, adler);  // while the block is still in cache
        out += len;
        remaining -= len;
    } while (remaining > 0);
    store_be32(out, adler);
}

bool write_png_chunk(std::FILE* file, const char type[4], const std::uint8_t* data, std::size_t size) {
    std::uint8_t head[8];
    store_be32(head, std::uint32_t(size));
    std::memcpy(head + 4, type, 4);
    std::uint32_t crc = png_crc32(head + 4, 4);
    if (size > 0) crc = png_crc32(data, size, crc);
    std::uint8_t tail[4];
    store_be32(tail, crc);
    return write_all(file, head, sizeof head) && write_all(file, data, size) && write_all(file, tail, sizeof tail);
}

bool write_png(const std::string& path, int width, int height, const std::uint8_t* rgb, std::string& error) {
    error = "cannot write screenshot " + path;
    std::size_t stream_size = zlib_stream_size(width, height);
    std::unique_ptr<std::uint8_t[]> stream(new (std::nothrow) std::uint8_t[stream_size]);
    if (!stream) return false;
    build_zlib_stream(width, height, rgb, stream.get());

    ensure_parent_directories(path);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    struct stat opened{};
    fstat(fileno(file), &opened);
    bool ok = write_png_file(file, width, height, stream.get(), stream_size);
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        remove_partial_file(path, opened);
        return false;
    }
    error.clear();
    return true;
}

}  // namespace mosskit
