// The background thread's schedule arithmetic, and how a stop signal ends a capture that
// waits for ever; the rest of the thread is tested end to end.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>

#include "shell/background_thread.hpp"
#include "shell/event_log.hpp"
#include "tests/support/test_support.hpp"

using namespace mosskit;

namespace {
// As a time, infinity means that the event never comes due.
const double inf = std::numeric_limits<double>::infinity();
}

// The screenshot is due at 2 seconds and the next log sample at next; the earlier one wins. A
// thing that is switched off is ignored: without logging, a sample time of 0.5 still gives 2.0.
TEST(Schedule, WakeUpIsTheEarlierDueThing) {
    struct Case {
        bool screenshot, logging;
        double next, wake;
    } const cases[] = {
        {true, true, 0.5, 0.5},  {true, true, 10.0, 2.0}, {true, false, 0.5, 2.0},
        {false, true, 7.5, 7.5}, {false, true, inf, inf}, {true, true, inf, 2.0},
    };
    for (const Case& c : cases) {
        Schedule s{c.screenshot, c.logging, 0.5, c.next};
        EXPECT_EQ(wake_up_time(s), c.wake) << c.screenshot << c.logging << " " << c.next;
    }
}

// The next time moves on by one interval; if that is not later than now, it becomes now plus one
// interval. So 0.5 + 0.5 = 1.0 is already past at 1.7 and gives 2.2, and missed samples are
// dropped.
TEST(Schedule, LateSampleRestartsFromNowInsteadOfCatchingUp) {
    struct Case {
        double interval, next, elapsed, new_next;
    } const cases[] = {
        {0.5, 0.5, 0.5, 1.0},    // on time
        {0.5, 1.5, 1.501, 2.0},  // a little late: still on the grid
        {0.5, 0.5, 1.7, 2.2},    // more than one interval late
        {5.0, 5.0, 10.0, 15.0},  // exactly at the next-but-one slot
        {inf, inf, 3.0, inf},    // never again
        {1e300, 1e300, 3.0, 2e300},
    };
    for (const Case& c : cases) {
        Schedule s{false, true, c.interval, c.next};
        advance_after_sample(s, c.elapsed);
        EXPECT_DOUBLE_EQ(s.next, c.new_next) << c.interval << " " << c.next << " " << c.elapsed;
    }
}

// The second row spans a change of second and is exactly 1,000,000 ns, so it counts as 0.001; the
// third is 1 ns short of 2 seconds and gives 1.999.
TEST(Schedule, ElapsedIsTruncatedToMilliseconds) {
    EXPECT_EQ(elapsed_seconds({10, 0}, {10, 999999}), 0.0);
    EXPECT_EQ(elapsed_seconds({10, 999999999}, {11, 999999}), 0.001);
    EXPECT_EQ(elapsed_seconds({10, 500000000}, {12, 499999999}), 1.999);
    EXPECT_EQ(elapsed_seconds({10, 0}, {12, 0}), 2.0);
}

// A time already reached gives 0, and one that no millisecond count can express, NaN included,
// gives -1.
TEST(Schedule, WaitsEndOnTheFirstMillisecondThatReachesTheWakeUp) {
    struct Case {
        double wake;
        long long millisecond;
    } const cases[] = {
        {0.0, 0},
        {-1.0, 0},
        {0.0004, 1},
        {0.001, 1},
        {0.003, 3},
        {0.1 + 0.2, 301},  // a hair past 0.3, as sums of intervals give: 0.3 does not reach it
        {0.0030000000000000005, 4},
        {1.5, 1500},
        {1e9, 1000000000000},
        {inf, -1},
        {1e300, -1},
        {std::nan(""), -1},
    };
    for (const Case& c : cases) {
        long long m = first_millisecond_at(c.wake);
        EXPECT_EQ(m, c.millisecond) << c.wake;
        // 0 and -1 are special answers without a millisecond just before the wake-up, so the
        // bounds do not apply to them.
        if (m > 0) {
            // Exactly where the truncated elapsed time first reaches the wake-up.
            EXPECT_GE(double(m) / 1000.0, c.wake);
            EXPECT_LT(double(m - 1) / 1000.0, c.wake);
        }
    }
}

TEST(BackgroundThread, NothingStartsWithoutLoggingOrScreenshot) {
    std::string error;
    EXPECT_EQ(start_background_thread(AppDescriptor{}, nullptr, error), ThreadStart::started);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(stop_requested());
    EXPECT_FALSE(background_thread_started());
}

TEST(BackgroundThread, UnusableLogIsReportedToTheCallerAndNothingStarts) {
    AppOptions& options = app_options();
    options.logging_path = "/dev/null/run.csv";
    AppDescriptor app{"demo", "1.0", "", {}, {"count"}};
    std::string error;
    EXPECT_EQ(start_background_thread(app, nullptr, error),
              ThreadStart::refused);  // and the process goes on
    EXPECT_EQ(error, "cannot open logging file /dev/null/run.csv: Not a directory");
    EXPECT_FALSE(background_thread_started());
    EXPECT_FALSE(stop_requested());
    options = AppOptions{};
}

// In a child of its own, since the thread ends the process: the capture never returns (a
// server held by another client), and a stop signal meanwhile must end the run all the same,
// after making the stop descriptor readable for a write that waits on a slow reader.
TEST(BackgroundThread, AStopSignalEndsACaptureThatNeverReturns) {
    std::string dir = test_support::make_temp_dir();
    std::string log = dir + "/run.csv";
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        AppOptions& options = app_options();
        options.screenshot_path = dir + "/never.png";
        options.logging_path = log;
        options.interval_seconds = 1e9;
        std::string error;
        AppDescriptor app{"demo", "1.0", "", {}, {"count"}};
        if (start_background_thread(
                app, [] { return std::vector<std::string>{"1"}; }, error) != ThreadStart::started)
            _exit(10);
        pollfd stop{stop_signal_fd(), POLLIN, 0};
        if (stop.fd < 0 || poll(&stop, 1, 0) != 0) _exit(11);
        pollfd due{screenshot_due_fd(), POLLIN, 0};
        if (poll(&due, 1, 60000) != 1) _exit(12);
        take_due_screenshot([&]() -> FramePicture {
            {
                // Holding the log keeps the signal's ending at its shutdown row meanwhile.
                std::lock_guard<std::mutex> hold(log_lock());
                raise(SIGTERM);
                char verdict = stop_requested() && poll(&stop, 1, 0) == 1 ? 'y' : 'n';
                ssize_t ignored = write(report[1], &verdict, 1);
                (void)ignored;
            }
            for (;;) pause();
        });
        _exit(13);
    }
    ASSERT_GT(child, 0);
    close(report[1]);
    pollfd verdict_ready{report[0], POLLIN, 0};
    char verdict = 0;
    if (poll(&verdict_ready, 1, static_cast<int>(test_support::with_slack(20.0) * 1000)) == 1) {
        ssize_t got = read(report[0], &verdict, 1);
        (void)got;
    }
    close(report[0]);
    EXPECT_EQ(verdict, 'y') << "the stop descriptor did not become readable";
    int status = 0;
    bool ended = false;
    for (double waited = 0; waited < test_support::with_slack(10.0) && !ended; waited += 0.01) {
        ended = waitpid(child, &status, WNOHANG) == child;
        if (!ended) usleep(10000);
    }
    if (!ended) {
        test_support::signal_child(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "still running after the stop signal";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string rows = test_support::read_file(log);
    EXPECT_NE(rows.find(",demo,shutdown,"), std::string::npos) << rows;
}
