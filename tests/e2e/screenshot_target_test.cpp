// Screenshot paths that are not plain files: a FIFO without a reader, or one whose reader
// never reads, must fail the screenshot at once rather than hold the window and the signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/live_app.hpp"
#include "tests/e2e/log_shape.hpp"
#include "tests/support/test_support.hpp"

using namespace test_support;

namespace {

// Every time bound of this file is multiplied by this, for slow machines and sanitizer builds.
constexpr double deadline_slack = 4.0;

// The run ends by itself about two seconds after the start; this is far beyond that.
constexpr double run_bound_seconds = 10.0 * deadline_slack;

TEST(ScreenshotTarget, AFifoThatTakesNothingFailsTheScreenshotAtOnce) {
    struct Case {
        const char* what;
        bool reader;  // a reader that opens the FIFO and never reads
    } const cases[] = {{"no reader", false}, {"a reader that never reads", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = make_temp_dir();
        std::string fifo = dir + "/shot.png";
        std::string log = dir + "/run.csv";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        int reader = c.reader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        if (c.reader) {
            ASSERT_GE(reader, 0);
        }

        RunOptions options;
        options.timeout_seconds = run_bound_seconds;
        RunResult r = run_taskheat({"--logging", log, "--interval", "10", "--screenshot", fifo}, options);
        if (reader >= 0) close(reader);

        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "error: cannot write screenshot " + fifo + "\n");
        EXPECT_EQ(log_shape::shape(read_file(log)), "H\nS\nD\n");
        struct stat st {};
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));  // still the FIFO, never replaced by a file
    }
}

}  // namespace
