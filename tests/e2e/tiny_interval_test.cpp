// Intervals far below a millisecond are accepted, and taken as one: the log gets at most
// 1,000 rows a second of the run, never a row each time round a spinning loop.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <string>

#include "tests/e2e/hostile_run.hpp"
#include "tests/e2e/live_app.hpp"

using namespace live_app;
using hostile_run::log_rows;

namespace {

// The first child of `pid`, 0 while it has none.
pid_t child_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    in >> child;
    return child;
}

TEST(TinyInterval, AtMostAThousandRowsASecond) {
    std::string dir = test_support::make_temp_dir();
    int run = 0;
    for (const char* interval : {"0.001", "0.0005", "1e-9", "1e-300", "4.9e-324"}) {
        SCOPED_TRACE(interval);
        std::string log = dir + "/tiny" + std::to_string(++run) + ".csv";
        double started = now_seconds();
        // A process namespace of its own: its /proc holds two processes, so a row costs next
        // to nothing and only the schedule keeps the rows apart.
        App app({"--pid", "--fork", "--mount-proc", test_support::taskheat_binary(), "--logging", log,
                 "--interval", interval, "--quiet"},
                {}, {}, "/usr/bin/unshare");
        ASSERT_TRUE(app.started());
        bool rows =
            hostile_run::wait_until([&] { return log_rows(log, "sample") >= 2 || !app.running(); }, 20.0);
        if (!app.running()) GTEST_SKIP() << "no process namespace here: " << app.err();
        ASSERT_TRUE(rows) << app.err();
        sleep_seconds(1.0);
        pid_t taskheat = child_of(app.pid());
        ASSERT_GT(taskheat, 0);
        test_support::signal_child(taskheat, SIGTERM);
        EXPECT_EQ(app.wait_exit(20.0), 0) << app.err();
        double lasted = now_seconds() - started;  // the background thread lived no longer
        int written = log_rows(log, "sample");
        EXPECT_LE(written, 1000.0 * lasted + 1) << written << " rows in " << lasted << " s";
        EXPECT_EQ(log_rows(log, "shutdown"), 1);
    }
}

}  // namespace
