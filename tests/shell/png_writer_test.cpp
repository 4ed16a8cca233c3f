// The PNG writer against independent decoders: zlib for the checksums, libpng for the image.
#include "shell/png_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"

using namespace mosskit;
using test_support::make_temp_dir;
using test_support::read_file;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes random_rgb(int width, int height, unsigned seed) {
    std::mt19937 gen(seed);
    // The cast comes first so that the whole product is computed in std::size_t. The fixed seed
    // makes a failing picture repeatable.
    Bytes rgb(std::size_t(width) * height * 3);
    for (auto& b : rgb) b = std::uint8_t(gen());
    return rgb;
}

Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// PNG stores its integers with the high byte first: 0, 0, 0, 13 reads as 13. The casts keep a byte
// of 0x80 or more from being shifted into the sign bit of an int. The caller must have four bytes
// at `at`.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 |
           b[at + 3];
}

struct StoredBlock {
    bool final;
    std::size_t length;
};

// Walks the stored blocks of a zlib stream, checking each NLEN; returns the raw data.
Bytes parse_stored_stream(const Bytes& z, std::vector<StoredBlock>& blocks) {
    Bytes raw;
    // These two bytes are the zlib header: deflate with a 32 KiB window and no preset dictionary.
    // Read as one number, 0x7801 is 30721, a multiple of 31 as zlib requires.
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x01);
    std::size_t at = 2;
    for (bool final = false; !final && at + 5 <= z.size();) {
        // Bit 0 marks the last block and the next two bits hold the type, 0 for stored. The rest
        // is padding, so the whole byte is 0 or 1.
        final = z[at] == 1;
        EXPECT_TRUE(z[at] == 0 || z[at] == 1);
        // Unlike PNG's own fields, deflate lengths have the low byte first. The bytes 04 00 FB FF
        // give len 4 and nlen 0xFFFB, which is 4 with its 16 bits inverted.
        std::size_t len = z[at + 1] | z[at + 2] << 8;
        std::size_t nlen = z[at + 3] | z[at + 4] << 8;
        EXPECT_EQ(len ^ 0xFFFF, nlen);
        raw.insert(raw.end(), z.begin() + long(at + 5), z.begin() + long(at + 5 + len));
        blocks.push_back({final, len});
        at += 5 + len;
    }
    // What remains after the final block is the four-byte Adler-32 checksum and nothing else.
    EXPECT_EQ(at + 4, z.size());
    return raw;
}

// Writes a 960x680 picture under a file-size limit of 100,000 bytes, which the picture would
// pass, like a full disk; false (and the test failed) when the limit cannot be set.
bool write_png_past_size_limit(const std::string& path, const Bytes& rgb, std::string& error) {
    rlimit saved{};
    if (getrlimit(RLIMIT_FSIZE, &saved) != 0) {
        ADD_FAILURE() << "getrlimit";
        return false;
    }
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. While it is ignored
    // the write fails with an error instead, so this has to come before the limit is set.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Lowering just the soft limit lets the process raise it again without privileges.
    limited.rlim_cur = 100000;
    bool written = false;
    if (setrlimit(RLIMIT_FSIZE, &limited) != 0)
        ADD_FAILURE() << "setrlimit";
    else
        written = write_png(path, 960, 680, rgb.data(), error);
    // Both outcomes of setrlimit reach this point, so later tests get the old limit back. It is
    // lifted before the signal handler returns, so no write meets the limit with the default
    // action in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    return written;
}

// A file is rewritten in place once the whole picture is known to fit: a limit the picture
// would pass leaves the old file as it was, with nothing beside it; a picture that is written
// keeps the file's inode and permissions.
TEST(PngWriter, AFileIsRewrittenInPlaceOnlyOnceThePictureFits) {
    std::string dir = make_temp_dir();
    std::string path = dir + "/old.png";
    test_support::write_file(path, "the previous picture");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    Bytes rgb = random_rgb(960, 680, 5);
    std::string error;
    bool written = write_png_past_size_limit(path, rgb, error);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "cannot write screenshot " + path);
    EXPECT_EQ(read_file(path), "the previous picture");
    EXPECT_EQ(test_support::run_program("/bin/ls", {"-A", dir}).out, "old.png\n");

    ASSERT_TRUE(write_png(path, 960, 680, rgb.data(), error)) << error;
    EXPECT_EQ(read_file(path).size(), png_file_size(960, 680));
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0640u);
    EXPECT_EQ(test_support::run_program("/bin/ls", {"-A", dir}).out, "old.png\n");
}

// The open log is never written over, whatever path leads to it; a device is no file of the
// log's own, so /dev/null takes both.
TEST(PngWriter, TheOpenLogIsNeverWrittenOver) {
    std::string dir = make_temp_dir();
    const std::string rows = "timestamp,app,event\n";
    test_support::write_file(dir + "/run.csv", rows);
    ASSERT_EQ(link((dir + "/run.csv").c_str(), (dir + "/other name.csv").c_str()), 0);
    int log = open((dir + "/run.csv").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(log, 0);
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK), 0);
    int null_log = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null_log, 0);
    struct Case {
        const char* name;
        int log;
        std::string path;
        bool written;
    } const cases[] = {
        {"its own path", log, dir + "/run.csv", false},
        {"another name of it", log, dir + "/other name.csv", false},
        {"its descriptor", log, "/dev/fd/" + std::to_string(log), false},
        {"a pipe as the log", pipe_ends[1], "/dev/fd/" + std::to_string(pipe_ends[1]), false},
        {"/dev/null as both", null_log, "/dev/null", true},
    };
    const std::uint8_t rgb[3] = {1, 2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngWriteRules rules;
        rules.log = identity_of(c.log);
        std::string error;
        EXPECT_EQ(write_png(c.path, 1, 1, rgb, error, rules), c.written);
        EXPECT_EQ(error, c.written ? "" : "the screenshot and the logging file are the same file");
    }
    EXPECT_EQ(read_file(dir + "/run.csv"), rows);
    char byte;
    EXPECT_EQ(read(pipe_ends[0], &byte, 1), -1);  // nothing went into the pipe
    for (int fd : {log, pipe_ends[0], pipe_ends[1], null_log}) close(fd);
}

}  // namespace

TEST(PngWriter, OnePixelFileByteForByte) {
    std::string path = make_temp_dir() + "/one.png";
    const std::uint8_t rgb[3] = {1, 2, 3};
    std::string error;
    ASSERT_TRUE(write_png(path, 1, 1, rgb, error)) << error;
    EXPECT_EQ(error, "");

    // After the zlib header come the final flag 01, length 4 and its complement, then filter byte
    // 0 and the pixel. The Adler-32 sums over 0, 1, 2, 3 run 1, 2, 4, 7 and 1, 3, 7, 14, which
    // gives 00 0E 00 07.
    const Bytes idat_data = {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00,
                             0x01, 0x02, 0x03, 0x00, 0x0E, 0x00, 0x07};
    Bytes idat_typed = {'I', 'D', 'A', 'T'};
    idat_typed.insert(idat_typed.end(), idat_data.begin(), idat_data.end());
    // A chunk's CRC covers its type and data but not its length, hence the type placed in front of
    // the data.
    std::uint32_t idat_crc = crc32(0, idat_typed.data(), unsigned(idat_typed.size()));

    // After the signature, IHDR holds 13 bytes: width 1, height 1, bit depth 8, colour type 2 for
    // RGB, and zero for compression, filter and interlace. Its CRC follows, then the length of the
    // IDAT data, 15.
    Bytes expected = {0x89, 'P', 'N', 'G',  0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I',
                      'H',  'D', 'R', 0,    0,    0,    1,    0,    0, 0, 1, 8,  2,
                      0,    0,   0,   0x90, 0x77, 0x53, 0xDE, 0,    0, 0, 15};
    expected.insert(expected.end(), idat_typed.begin(), idat_typed.end());
    for (int shift : {24, 16, 8, 0}) expected.push_back(std::uint8_t(idat_crc >> shift));
    const Bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    expected.insert(expected.end(), iend.begin(), iend.end());

    EXPECT_EQ(expected.size(), 72u);
    EXPECT_EQ(as_bytes(read_file(path)), expected);
}

// The IDAT data of a file laid out as signature, IHDR, one IDAT, IEND; checks the CRCs.
Bytes idat_of(const Bytes& file) {
    // The fixed part is 57 bytes: signature 8, IHDR 25, and 12 each for the framing of IDAT and
    // for IEND. EXPECT does not stop the function, so the return below keeps the reads inside a
    // short file.
    EXPECT_GE(file.size(), 57u);
    if (file.size() < 57) return {};
    std::size_t n = be32(file, 33);
    EXPECT_EQ(file.size(), 57 + n);
    EXPECT_EQ(std::string(file.begin() + 37, file.begin() + 41), "IDAT");
    // These are the offsets where the three chunks start. With 15 bytes of IDAT data the last is
    // 60, and IEND fills the file up to 72.
    for (std::size_t at : {8ul, 33ul, 45 + n}) {
        std::size_t len = be32(file, at);
        EXPECT_EQ(be32(file, at + 8 + len), crc32(0, file.data() + at + 4, unsigned(len + 4))) << at;
    }
    return Bytes(file.begin() + 41, file.begin() + long(41 + n));
}

Bytes stream_in_pieces(int width, int height, const Bytes& rgb, std::size_t capacity) {
    Bytes out;
    Bytes buffer(capacity);
    ZlibImageStream stream = start_zlib_stream(width, height, rgb.data());
    // A return of zero ends the stream. The buffer is reused for the next piece, so its bytes are
    // copied out before the next call.
    while (std::size_t n = next_zlib_pieces(stream, buffer.data(), capacity))
        out.insert(out.end(), buffer.begin(), buffer.begin() + long(n));
    return out;
}

TEST(PngWriter, StoredBlocksAndSizes) {
    struct Case {
        int width, height;
        std::size_t raw;
        std::vector<StoredBlock> blocks;  // empty: only the count is checked
        std::size_t block_count;
        std::size_t file_size;
    };
    // The raw size is height * (3 * width + 1). 28x771 gives 85 * 771 = 65535, exactly one full
    // stored block; 5x4096 gives 65536, which needs a second block for one byte. 960x680 needs 30
    // blocks, and 1959080 + 30 * 5 + 2 + 4 + 57 is 1959293.
    const Case cases[] = {
        {1, 1, 4, {{true, 4}}, 1, 72},
        {28, 771, 65535, {{true, 65535}}, 1, 2 + 65535 + 5 + 4 + 57},
        {5, 4096, 65536, {{false, 65535}, {true, 1}}, 2, 2 + 65536 + 10 + 4 + 57},
        {960, 680, 1959080, {}, 30, 1959293},
    };
    std::string path = make_temp_dir() + "/blocks.png";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Bytes rgb = random_rgb(c.width, c.height, unsigned(c.width));
        EXPECT_EQ(png_raw_size(c.width, c.height), c.raw);
        EXPECT_EQ(png_file_size(c.width, c.height), c.file_size);
        std::string error;
        ASSERT_TRUE(write_png(path, c.width, c.height, rgb.data(), error)) << error;
        Bytes file = as_bytes(read_file(path));
        ASSERT_EQ(file.size(), c.file_size);
        Bytes z = idat_of(file);
        // The smallest buffer that fits a block gives the same stream.
        EXPECT_TRUE(stream_in_pieces(c.width, c.height, rgb, 65540) == z);

        std::vector<StoredBlock> blocks;
        Bytes raw = parse_stored_stream(z, blocks);
        ASSERT_EQ(blocks.size(), c.block_count);
        for (std::size_t i = 0; i < c.blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].final, c.blocks[i].final) << i;
            EXPECT_EQ(blocks[i].length, c.blocks[i].length) << i;
        }
        for (std::size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_FALSE(blocks[i].final);
        EXPECT_TRUE(blocks.back().final);

        // Raw data: filter byte 0, then the row, for every row.
        ASSERT_EQ(raw.size(), c.raw);
        // This counts the pixel bytes alone. In the raw data a row takes one byte more, so row y
        // starts at y * (row + 1) and its pixels one byte later.
        std::size_t row = 3 * std::size_t(c.width);
        for (int y = 0; y < c.height; ++y) {
            ASSERT_EQ(raw[y * (row + 1)], 0) << y;
            ASSERT_TRUE(std::equal(rgb.begin() + long(y * row), rgb.begin() + long((y + 1) * row),
                                   raw.begin() + long(y * (row + 1) + 1)))
                << y;
        }
        // The checksum covers the uncompressed bytes, filter bytes included, and is stored high
        // byte first. Adler-32 starts from 1.
        EXPECT_EQ(be32(z, z.size() - 4), adler32(1, raw.data(), unsigned(raw.size())));

        // zlib inflates the stream back to the raw data.
        Bytes inflated(raw.size());
        // uncompress reads this as the room available and overwrites it with the length produced,
        // so the comparison below catches a stream that is too short.
        uLongf size = uLongf(inflated.size());
        ASSERT_EQ(uncompress(inflated.data(), &size, z.data(), uLong(z.size())), Z_OK);
        EXPECT_EQ(size, raw.size());
        EXPECT_TRUE(inflated == raw);
    }
}

TEST(PngWriter, LibpngDecodesTheBuffer) {
    std::string dir = make_temp_dir();
    // Naming std::pair once fixes the element type for the plain braces after it. The sizes are
    // those of the block test, so libpng also reads pictures at and just past a block's limit.
    for (auto [w, h] : {std::pair{1, 1}, {28, 771}, {5, 4096}, {960, 680}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Bytes rgb = random_rgb(w, h, unsigned(h));
        std::string path = dir + "/img.png";
        std::string error;
        ASSERT_TRUE(write_png(path, w, h, rgb.data(), error)) << error;
        EXPECT_EQ(read_file(path).size(), png_file_size(w, h));
        int width = 0, height = 0;
        Bytes decoded = test_support::decode_png_rgb(path, width, height);
        EXPECT_EQ(width, w);
        EXPECT_EQ(height, h);
        EXPECT_TRUE(decoded == rgb);
    }
}

TEST(PngWriter, CreatesParentDirectoriesAndTruncates) {
    std::string dir = make_temp_dir();
    std::string path = dir + "/shots/run1/win.png";
    // The old content is longer than the new 72-byte picture, so a leftover tail would show in the
    // size.
    test_support::write_file(dir + "/old.png", std::string(5000, 'x'));
    const std::uint8_t rgb[3] = {9, 8, 7};
    std::string error;
    ASSERT_TRUE(write_png(path, 1, 1, rgb, error)) << error;
    EXPECT_EQ(read_file(path).size(), 72u);
    ASSERT_TRUE(write_png(dir + "/old.png", 1, 1, rgb, error)) << error;
    EXPECT_EQ(read_file(dir + "/old.png").size(), 72u);
}

TEST(PngWriter, FailuresReportThePathAndLeaveNoPartialFile) {
    std::string dir = make_temp_dir();
    test_support::write_file(dir + "/plain", "not a directory");
    // Opening /dev/full works but writing to it fails for lack of space, which tests a failure
    // after the open, here through a link.
    ASSERT_EQ(symlink("/dev/full", (dir + "/full.png").c_str()), 0);
    Bytes rgb = random_rgb(960, 680, 3);

    // In turn: a parent that is a regular file, a target that is a directory, a device that
    // refuses data, and that device behind a link.
    for (const std::string& path : {dir + "/plain/x.png", dir, std::string("/dev/full"), dir + "/full.png"}) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_FALSE(write_png(path, 960, 680, rgb.data(), error));
        EXPECT_EQ(error, "cannot write screenshot " + path);
    }
    std::string error;
    EXPECT_FALSE(write_png(dir + "/plain/\x1b]0;x\x07.png", 960, 680, rgb.data(), error));
    EXPECT_EQ(error, "cannot write screenshot " + dir + "/plain/?]0;x?.png");  // the path made safe
    // Never removes a device or the target of a link; the link itself stays too.
    struct stat st {};
    // Had the picture been renamed over the device, this would find a regular file instead of a
    // character device.
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    ASSERT_EQ(lstat((dir + "/full.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(PngWriter, ANewFileThatCannotBeFilledIsRemoved) {
    // A file-size limit the picture would pass, as a full disk.
    std::string path = make_temp_dir() + "/cut.png";
    Bytes rgb = random_rgb(960, 680, 4);
    std::string error;
    bool written = write_png_past_size_limit(path, rgb, error);

    EXPECT_FALSE(written);
    EXPECT_EQ(error, "cannot write screenshot " + path);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// A file system without fallocate (ramfs here, NFSv3 or many FUSE ones elsewhere) still takes
// the picture over an old one: the reservation is skipped, not taken as a failure. Mounted in
// a child's own mount namespace, so that nothing outside it sees the mount.
TEST(PngWriter, AFileSystemWithoutReservationIsWrittenAllTheSame) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting ramfs needs root";
    enum Outcome { written = 0, not_written = 1, not_decoded = 2, cannot_mount = 3 };
    std::string dir = make_temp_dir();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", dir.c_str(), "ramfs", 0, nullptr) != 0)
            _exit(cannot_mount);
        std::string path = dir + "/old.png";
        test_support::write_file(path, std::string(5000, 'x'));
        Bytes rgb = random_rgb(300, 200, 6);
        std::string error;
        if (!write_png(path, 300, 200, rgb.data(), error)) _exit(not_written);
        int w = 0, h = 0;
        _exit(test_support::decode_png_rgb(path, w, h) == rgb ? written : not_decoded);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == cannot_mount) GTEST_SKIP() << "ramfs cannot be mounted here";
    EXPECT_EQ(WEXITSTATUS(status), written) << "1: write_png failed, 2: the file does not decode";
}
