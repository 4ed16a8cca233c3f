// The queue and writer thread behind standard output: the caller never waits, a full
// queue drops whole texts, and what is written arrives whole and in order.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/console_output.hpp"

namespace mosskit {
namespace {

// `fd` of this process redirected into a fresh pipe of `size` bytes; returns the read end.
int redirect_into_pipe(int fd, int size) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    fcntl(ends[0], F_SETPIPE_SZ, size);
    dup2(ends[1], fd);
    close(ends[1]);
    return ends[0];
}

std::string read_exactly(int fd, std::size_t size) {
    std::string got;
    char buffer[4096];
    while (got.size() < size) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// One test: starting the writer and finishing the output last for the whole process.
TEST(ConsoleWriter, NeverWaitsDropsWholeTextsWhenFullAndSaysSoAtTheEnd) {
    signal(SIGPIPE, SIG_IGN);
    std::fflush(stdout);
    int saved_out = dup(STDOUT_FILENO);
    int saved_err = dup(STDERR_FILENO);
    int out = redirect_into_pipe(STDOUT_FILENO, 4096);
    int err = redirect_into_pipe(STDERR_FILENO, 65536);
    ASSERT_GE(out, 0);
    ASSERT_GE(err, 0);
    std::string error;
    ASSERT_TRUE(start_console_writer(error)) << error;

    // Nobody reads: the pipe takes about four texts, the queue 64, the rest is dropped.
    std::vector<std::string> accepted;
    unsigned long refused = 0;
    for (int i = 0; i < 200; ++i) {
        std::string text = "--- text " + std::to_string(i) + " ---\n" + std::string(1000, 'x') + "\n";
        if (print_console_text(text))
            accepted.push_back(text);
        else
            ++refused;
    }
    EXPECT_GE(accepted.size(), console_queue_limit);
    EXPECT_LE(accepted.size(), console_queue_limit + 6);
    EXPECT_EQ(console_texts_dropped(), refused);

    // The reader goes on: exactly the accepted texts, whole and in order.
    std::string expected;
    for (const std::string& t : accepted) expected += t;
    EXPECT_TRUE(read_exactly(out, expected.size()) == expected);

    finish_console_output();
    EXPECT_FALSE(print_console_text("after the end\n"));  // dropped silently
    std::fflush(stderr);
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    std::string warning =
        "warning: " + std::to_string(refused) + " reports dropped: standard output was not read\n";
    EXPECT_EQ(read_exactly(err, warning.size()), warning);
    EXPECT_EQ(console_texts_dropped(), refused);
    close(out);
    close(err);
}

}  // namespace
}  // namespace mosskit
