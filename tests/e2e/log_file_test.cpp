// The CSV log as a user's files meet it: the real binary on the test Xvfb, run for about a
// second against fixtures that end inside a line, disks that fill up, files it may not
// read, FIFOs with and without a reader, and first lines full of terminal escapes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/log_shape.hpp"
#include "tests/support/test_support.hpp"

using namespace test_support;

using namespace log_shape;

TEST(LogFile, FixturesEndOnAFreshLineAndWriteFailuresAreReported) {
    struct Case {
        const char* name;
        bool exists;
        std::string before;
        long long file_size_limit;  // negative: none
        std::string err;            // "P" stands for the path
        std::string after;          // shape()
        std::string after_next_run;
    };
    const std::string too_big =
        "error: cannot write logging file P: " + std::string(std::strerror(EFBIG)) + "\n";
    const Case cases[] = {
        {"header without line feed", true, header, -1, "", "H\nS\nD\n", "H\nS\nD\nS\nD\n"},
        {"header with CR, no line feed", true, header + "\r", -1, "", "H\r\nS\nD\n", "H\r\nS\nD\nS\nD\n"},
        {"row cut short", true, header + "\n2026-01-01T00:00:00Z,taskheat,sam", -1, "",
         "H\nT,taskheat,sam\nS\nD\n", "H\nT,taskheat,sam\nS\nD\nS\nD\n"},
        {"whole rows", true, header + "\n2026-01-01T00:00:00Z,taskheat,shutdown,,\n", -1, "", "H\nD\nS\nD\n",
         "H\nD\nS\nD\nS\nD\n"},
        // Full disks: the header is taken back, a row stays cut and the next run starts afresh.
        {"disk full from the start", false, "", 0, too_big, "", "H\nS\nD\n"},
        {"disk full inside the header", false, "", 20, too_big, "", "H\nS\nD\n"},
        {"disk full inside the first row", true, header + "\n",
         static_cast<long long>(header.size()) + 1 + 27, too_big, "H\nT,taskhe", "H\nT,taskhe\nS\nD\n"},
        {"disk full inside a cut row's line feed", true, header + "\nT,x",
         static_cast<long long>(header.size()) + 4, too_big, "H\nT,x", "H\nT,x\nS\nD\n"},
    };
    // The runs of each round go side by side, so that the table takes two runs' time.
    std::string dir = make_temp_dir();
    auto path_of = [&](const Case& c) { return dir + "/" + c.name + ".csv"; };
    std::vector<std::future<RunResult>> first, next;
    for (const Case& c : cases) {
        if (c.exists) write_file(path_of(c), c.before);
        RunOptions options;
        options.file_size_limit = c.file_size_limit;
        first.push_back(std::async(std::launch::async,
                                   [path = path_of(c), options] { return run_logging(path, options); }));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        RunResult r = first[i].get();
        EXPECT_EQ(r.status, 0);  // a log that cannot be written does not end the run
        std::string err = c.err;
        if (!err.empty()) err.replace(err.find('P'), 1, path_of(c));
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(shape(read_file(path_of(c))), c.after);
        // What taskheat left is never refused by the next run, and no row runs into another.
        next.push_back(std::async(std::launch::async, [path = path_of(c)] { return run_logging(path); }));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        RunResult r = next[i].get();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(shape(read_file(path_of(c))), c.after_next_run);
    }
}

TEST(LogFile, RefusedFirstLineReachesTheTerminalDisarmed) {
    struct Case {
        const char* name;
        std::string before;
        std::string shown;  // the first line as the message quotes it
    } const cases[] = {
        {"title", "\x1b]0;owned\x07timestamp,app\n", "?]0;owned?timestamp,app"},
        {"clear screen", "\x1b[2J\x1b[3J\rtimestamp\n", "?[2J?[3J?timestamp"},
        {"nul bytes", std::string(5000, '\0'), std::string(4095, '?')},
    };
    std::string dir = make_temp_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.name + ".csv";
        write_file(path, c.before);
        RunResult r = run_logging(path);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "error: logging file " + path + " exists with different header '" + c.shown +
                             "', expected '" + header + "'; refusing to append/truncate\n");
        EXPECT_EQ(read_file(path), c.before);
    }
}

TEST(LogFile, FullDeviceIsReportedOnceAndTheRunGoesOn) {
    RunResult r = run_logging("/dev/full");
    EXPECT_EQ(r.status, 0);  // ended by the stop signal: the run went on without its log
    EXPECT_EQ(r.err,
              "error: cannot write logging file /dev/full: " + std::string(std::strerror(ENOSPC)) + "\n");
}

TEST(LogFile, AFileThatCannotBeReadIsRefusedUntouched) {
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    // Root reads every file, so the run is made as nobody, from a copy of the binary that
    // nobody may execute.
    const uid_t nobody = 65534;
    std::string dir = make_temp_dir();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    std::string binary = dir + "/taskheat";
    write_file(binary, read_file(taskheat_binary()));
    ASSERT_EQ(chmod(binary.c_str(), 0755), 0);
    const std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534", "--clear-groups", binary};

    struct Case {
        const char* name;
        mode_t mode;
        std::string before;
        int status;
        std::string err;  // "P" stands for the path
        std::string after;
    } const cases[] = {
        {"write only", 0200, "timestamp,app,event,files\n", 2,
         "error: cannot open logging file P: " + std::string(std::strerror(EACCES)) + "\n",
         "timestamp,app,event,files\n"},
        {"write only, our header", 0200, header + "\n", 2,
         "error: cannot open logging file P: " + std::string(std::strerror(EACCES)) + "\n", "H\n"},
        // The same user may log to a file it can read: the refusals above are about reading.
        {"read and write", 0600, header + "\n", 0, "", "H\nS\nD\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.name + ".csv";
        write_file(path, c.before);
        ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        RunResult r = run_logging(path, {}, "10", "/usr/bin/setpriv", as_nobody);
        EXPECT_EQ(r.status, c.status);
        std::string err = c.err;
        if (!err.empty()) err.replace(err.find('P'), 1, path);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(shape(read_file(path)), shape(c.after));
    }
}

TEST(LogFile, FifoWithoutAReaderIsRefusedAtOnce) {
    std::string path = make_temp_dir() + "/log.fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    RunResult r = run_logging(path);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "error: cannot open logging file " + path + ": " + std::strerror(ENXIO) + "\n");
    EXPECT_EQ(r.out, "");  // ended before the window
}

TEST(LogFile, FifoWithAReaderGetsTheHeaderAndTheRows) {
    std::string path = make_temp_dir() + "/log.fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    RunResult r = run_logging(path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(shape(read_available(reader)), "H\nS\nD\n");
    close(reader);
}

TEST(LogFile, FifoWhoseReaderLeavesIsReportedOnceAndTheRunGoesOn) {
    std::string path = make_temp_dir() + "/log.fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    auto run = std::async(std::launch::async, [&] { return run_logging(path, {}, "0.05"); });
    std::string got;
    ASSERT_TRUE(wait_until([&] {
        got += read_available(reader);
        return count_lines(shape(got), "S") >= 2;
    }));
    close(reader);
    RunResult r = run.get();
    EXPECT_EQ(r.status, 0);  // the broken pipe ends the log, not the run
    EXPECT_EQ(r.err, "error: cannot write logging file " + path + ": " + std::strerror(EPIPE) + "\n");
}

TEST(LogFile, FifoThatIsNotReadDropsWholeRowsAndSaysSoAtExit) {
    std::string path = make_temp_dir() + "/log.fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    int capacity = fcntl(reader, F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    // Lines of the test's own fill the pipe but for the header and one row (a row takes 41
    // bytes or more): the second row is dropped however slowly the rows come, and the
    // shutdown row at the latest.
    const std::size_t room = header.size() + 1 + 60;
    std::string filler;
    while (filler.size() + room < static_cast<std::size_t>(capacity))
        filler += std::string(std::min<std::size_t>(63, capacity - room - filler.size() - 1), '#') + "\n";
    int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    close(writer);

    RunResult r = run_logging(path, {}, "0.002");
    EXPECT_EQ(r.status, 0);
    const std::string lead = "warning: ",
                      tail = " log rows dropped: logging file " + path + " was not read\n";
    ASSERT_EQ(r.err.compare(0, lead.size(), lead), 0) << r.err;
    ASSERT_GT(r.err.size(), lead.size() + tail.size());
    std::string count = r.err.substr(lead.size(), r.err.size() - lead.size() - tail.size());
    EXPECT_EQ(r.err.substr(lead.size() + count.size()), tail);
    EXPECT_TRUE(digits(count, 0, count.size()) && count != "0") << count;

    // What the pipe holds after the fill is the header and whole rows only.
    std::string text = read_available(reader);
    close(reader);
    ASSERT_EQ(text.compare(0, filler.size(), filler), 0);
    text.erase(0, filler.size());
    std::string shaped = shape(text);
    ASSERT_GE(shaped.size(), 2u) << text;
    EXPECT_EQ(shaped.substr(0, 2), "H\n");
    // The shorter shutdown row may still fit where the last sample row did not.
    if (shaped.size() >= 4 && shaped.compare(shaped.size() - 2, 2, "D\n") == 0)
        shaped.resize(shaped.size() - 2);
    EXPECT_EQ(shaped.find_first_not_of("S\n", 2), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST(LogFile, StandardOutputGetsTheHeaderAndTheRowsWithoutACheck) {
    RunResult r = run_logging("/dev/stdout");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The console report shares the pipe; the log's lines are whole among its lines.
    std::string shaped = "\n" + shape(r.out);
    EXPECT_NE(shaped.find("\nH\n"), std::string::npos) << r.out;
    EXPECT_NE(shaped.find("\nS\n"), std::string::npos) << r.out;
    EXPECT_NE(shaped.find("\nD\n"), std::string::npos) << r.out;
}
