// Reports on standard output: whole texts while it works, nothing at all once it failed.
#include "shell/console_output.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace mosskit {
namespace {

// Standard output of this process redirected into a pipe for the test's lifetime.
struct CapturedStdout {
    int saved = dup(STDOUT_FILENO);
    int read_end = -1;

    CapturedStdout() {
        std::fflush(stdout);
        int ends[2];
        if (pipe(ends) != 0) return;
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
        read_end = ends[0];
    }
    ~CapturedStdout() {
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        if (read_end >= 0) close(read_end);
    }
    std::string read_some() {
        char buffer[4096];
        ssize_t got = read(read_end, buffer, sizeof buffer);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }
    void reader_goes_away() {
        close(read_end);
        read_end = -1;
    }
};

// One test: the failure it ends with lasts for the rest of the process.
TEST(ConsoleOutput, PrintsWholeTextsUntilTheReaderHasGoneThenNothing) {
    signal(SIGPIPE, SIG_IGN);  // as main does
    CapturedStdout out;
    ASSERT_GE(out.read_end, 0);
    EXPECT_TRUE(print_console_text("--- sample 1 ---\nrow\n"));
    EXPECT_EQ(out.read_some(), "--- sample 1 ---\nrow\n");
    EXPECT_FALSE(console_output_failed());

    out.reader_goes_away();
    EXPECT_FALSE(print_console_text("--- sample 2 ---\n"));
    EXPECT_TRUE(console_output_failed());
    EXPECT_FALSE(print_console_text("--- sample 3 ---\n"));
}

}  // namespace
}  // namespace mosskit
