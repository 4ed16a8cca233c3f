// The CSV log when others touch it too: a second run on the same file, rotation by moving
// or truncating the file while a run writes it, and the terminal's hang-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "tests/e2e/log_shape.hpp"
#include "tests/support/test_support.hpp"

using namespace log_shape;
using test_support::make_temp_dir;
using test_support::read_file;
using test_support::taskheat_binary;
using test_support::write_file;

namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

int samples_in(const std::string& path) { return count_lines(shape(read_file(path)), "S"); }

// True when the shape is the header, at least one sample row, and then `end` ("" or "D\n").
bool header_then_samples(const std::string& shaped, const std::string& end) {
    if (shaped.compare(0, 2, "H\n") != 0 || shaped.size() < 4 + end.size()) return false;
    if (shaped.compare(shaped.size() - end.size(), end.size(), end) != 0) return false;
    std::string middle = shaped.substr(2, shaped.size() - 2 - end.size());
    return middle.size() % 2 == 0 && count_lines("\n" + middle, "S") * 2 == static_cast<int>(middle.size());
}

// /proc/<pid>/status's mask of the given field ("SigIgn", "SigCgt") has the signal.
bool signal_mask_has(pid_t pid, const std::string& field, int signal_number) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    std::size_t at = status.find(field + ":\t");
    if (at == std::string::npos) return false;
    unsigned long long mask = std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
    return (mask >> (signal_number - 1)) & 1;
}

std::vector<std::string> logging_args(const std::string& path, const std::string& interval) {
    return {"--logging", path, "--interval", interval};
}

}  // namespace

TEST(LogSharing, SecondRunOnTheSameLogIsRefusedAndChangesNothing) {
    std::string path = make_temp_dir() + "/run.csv";
    Background first(taskheat_binary(), logging_args(path, "10"));
    ASSERT_TRUE(wait_until([&] { return shape(read_file(path)) == "H\nS\n"; }));
    std::string before = read_file(path);

    RunResult second = run_logging(path);
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.err, "error: logging file " + path + " is in use by another process\n");
    EXPECT_EQ(second.out, "");  // refused before the window
    EXPECT_EQ(read_file(path), before);

    test_support::signal_child(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait_exit(), 0);
    EXPECT_EQ(shape(read_file(path)), "H\nS\nD\n");
}

TEST(LogSharing, ThirtySimultaneousStartsWriteOneHeader) {
    std::string path = make_temp_dir() + "/run.csv";
    std::vector<std::future<RunResult>> runs;
    // The winner runs long enough for the slowest of thirty starts to meet its lock.
    RunOptions options;
    options.stop_after_seconds = 3.0;
    for (int i = 0; i < 30; ++i)
        runs.push_back(std::async(std::launch::async, [&] { return run_logging(path, options); }));
    int ran = 0;
    for (auto& run : runs) {
        RunResult r = run.get();
        if (r.status == 0) {
            ++ran;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "error: logging file " + path + " is in use by another process\n");
        }
    }
    EXPECT_GE(ran, 1);
    std::string shaped = shape(read_file(path));
    EXPECT_EQ(count_lines(shaped, "H"), 1) << shaped;
    EXPECT_EQ(shaped.compare(0, 2, "H\n"), 0) << shaped;
    EXPECT_EQ(count_lines(shaped, "S"), ran) << shaped;
    EXPECT_EQ(count_lines(shaped, "D"), ran) << shaped;
}

TEST(LogSharing, FifoIsNotLocked) {
    std::string path = make_temp_dir() + "/log.fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    auto one = std::async(std::launch::async, [&path] { return run_logging(path); });
    auto two = std::async(std::launch::async, [&path] { return run_logging(path); });
    for (RunResult r : {one.get(), two.get()}) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
    std::string shaped = shape(read_available(reader));
    close(reader);
    EXPECT_EQ(count_lines(shaped, "H"), 2) << shaped;
    EXPECT_EQ(count_lines(shaped, "S"), 2) << shaped;
    EXPECT_EQ(count_lines(shaped, "D"), 2) << shaped;
}

TEST(LogSharing, RotationByMoveAndByTruncateKeepsEveryFileWhole) {
    std::string dir = make_temp_dir();
    std::string path = dir + "/run.csv", moved = dir + "/run.csv.1", copied = dir + "/run.csv.2";
    Background app(taskheat_binary(), logging_args(path, "0.1"));
    ASSERT_TRUE(wait_until([&] { return samples_in(path) >= 2; }));

    // Moved away: the moved file keeps its rows, a new file at the path starts with the header.
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    ASSERT_TRUE(wait_until([&] { return exists(path) && samples_in(path) >= 2; }));

    // Copied and truncated, right after a row so that none falls between the two steps.
    int seen = samples_in(path);
    ASSERT_TRUE(wait_until([&] { return samples_in(path) > seen; }));
    write_file(copied, read_file(path));
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    ASSERT_TRUE(wait_until([&] { return samples_in(path) >= 2; }));

    test_support::signal_child(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(app.err(), "");
    for (const std::string& rotated : {moved, copied}) {
        std::string shaped = shape(read_file(rotated));
        EXPECT_TRUE(header_then_samples(shaped, "")) << rotated << ":\n" << shaped;
    }
    std::string shaped = shape(read_file(path));
    EXPECT_TRUE(header_then_samples(shaped, "D\n")) << shaped;
    // A run started now finds the file as its own.
    RunResult next = run_logging(path);
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.err, "");
}

TEST(LogSharing, RotationOntoAForeignFileEndsTheLogAndKeepsBoth) {
    std::string dir = make_temp_dir();
    std::string path = dir + "/run.csv", other = dir + "/other.csv";
    const std::string foreign = "timestamp,app,event,files\n";
    write_file(other, foreign);
    Background app(taskheat_binary(), logging_args(path, "0.05"));
    ASSERT_TRUE(wait_until([&] { return samples_in(path) >= 1; }));

    // Swapped in one step, so that the path never names no file.
    ASSERT_EQ(renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
    const std::string err = "error: logging file " + path +
                            " exists with different header 'timestamp,app,event,files', expected '" + header +
                            "'; refusing to append/truncate\n";
    ASSERT_TRUE(wait_until([&] { return app.err() == err; })) << app.err();
    int kept = samples_in(other);
    live_app::sleep_seconds(0.2);  // four more intervals: nothing is written anywhere

    test_support::signal_child(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(app.err(), err);  // reported once
    EXPECT_EQ(read_file(path), foreign);
    EXPECT_EQ(samples_in(other), kept);
    EXPECT_TRUE(header_then_samples(shape(read_file(other)), ""));
}

TEST(LogSharing, ALogClosedByAWriteErrorIsNotReopened) {
    std::string dir = make_temp_dir();
    std::string path = dir + "/run.csv", moved = dir + "/run.csv.1";
    write_file(path, header + "\n");
    RunOptions options;
    options.file_size_limit = static_cast<long long>(header.size()) + 1 + 27;  // the first row is cut
    auto run = std::async(std::launch::async, [&] { return run_logging(path, options, "0.05"); });
    ASSERT_TRUE(wait_until([&] { return read_file(path).size() > header.size() + 1; }));
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    RunResult r = run.get();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "error: cannot write logging file " + path + ": " + std::strerror(EFBIG) + "\n");
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(shape(read_file(moved)), "H\nT,taskhe");
}

TEST(LogSharing, HangUpEndsTheRunLikeTerminate) {
    std::string dir = make_temp_dir();
    RunOptions options;
    options.stop_signal = SIGHUP;
    RunResult r = run_logging(dir + "/run.csv", options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(shape(read_file(dir + "/run.csv")), "H\nS\nD\n");

    // With only a screenshot pending, too: the run ends before it is taken.
    options.stop_after_seconds = 1.0;
    std::string shot = dir + "/never.png";
    r = test_support::run_program(taskheat_binary(), {"--screenshot", shot}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(exists(shot));
}

TEST(LogSharing, HangUpAndInterruptIgnoredAtStartStayIgnored) {
    std::string path = make_temp_dir() + "/run.csv";
    // As nohup, or a background job of a non-interactive shell, starts it.
    std::vector<std::string> args = {"-c", "trap '' HUP INT; exec \"$0\" \"$@\"", taskheat_binary()};
    // No sample after the first, however long the waits below take.
    for (const std::string& a : logging_args(path, "inf")) args.push_back(a);
    Background app("/bin/sh", args);
    ASSERT_TRUE(wait_until([&] { return shape(read_file(path)) == "H\nS\n"; }));
    pid_t pid = app.pid();
    EXPECT_TRUE(signal_mask_has(pid, "SigIgn", SIGHUP));
    EXPECT_TRUE(signal_mask_has(pid, "SigIgn", SIGINT));
    EXPECT_TRUE(signal_mask_has(pid, "SigCgt", SIGTERM));

    test_support::signal_child(pid, SIGHUP);
    test_support::signal_child(pid, SIGINT);
    EXPECT_EQ(app.wait_exit(0.3), -1);  // still running
    EXPECT_EQ(shape(read_file(path)), "H\nS\n");
    test_support::signal_child(pid, SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(shape(read_file(path)), "H\nS\nD\n");
}
