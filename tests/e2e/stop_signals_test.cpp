// SIGTERM, SIGINT and SIGHUP end a logging run at once whatever the parent left behind: a
// descriptor limit so low that nothing more can be opened, the signals blocked, or one of
// them ignored; and whatever the X server does: held by another client during the capture.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "tests/e2e/hostile_run.hpp"
#include "tests/e2e/live_app.hpp"

using namespace live_app;
using hostile_run::log_rows;
using hostile_run::timing_slack;

namespace {

constexpr double end_bound = 0.2;  // seconds from the signal to the end of the process
// The same while the server answers nobody: the log's last row and the console's last
// second may still be written.
constexpr double grabbed_end_bound = 1.5;

// taskheat under a shell that first runs `prelude` (a descriptor limit, a trap).
std::vector<std::string> through_shell(const std::string& prelude, const std::vector<std::string>& args) {
    std::vector<std::string> words = {"-c", prelude + " && exec \"$0\" \"$@\"",
                                      test_support::taskheat_binary()};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// A signal mask line of /proc/PID/status ("SigBlk", "SigIgn") as a bit set.
unsigned long long status_mask(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    return 0;
}

bool has(unsigned long long mask, int sig) { return (mask >> (sig - 1)) & 1ULL; }

// Sends `sig` and waits for the end; the seconds it took, or a negative value when it did
// not end within the slack-widened bound (and a little more, to tell how late it was).
double seconds_to_end(App& app, int sig) {
    double sent = now_seconds();
    test_support::signal_child(app.pid(), sig);
    if (app.wait_exit(end_bound * timing_slack + 3.0) < 0 && app.running()) return -1.0;
    return now_seconds() - sent;
}

TEST(StopSignals, EndTheRunAtOnceUnderAnyDescriptorLimitThatLetsItStart) {
    std::string dir = test_support::make_temp_dir();
    int started = 0;
    for (int limit : {4, 5, 6, 7, 8, 12, 64}) {
        // A sanitizer's runtime checks memory through a pipe of its own; below 8 descriptors
        // it cannot make one and reports errors that are not there.
        if (test_support::built_with_sanitizer() && limit < 8) continue;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE("ulimit -n " + std::to_string(limit) + ", " + strsignal(sig));
            std::string log = dir + "/limit" + std::to_string(limit) + "-" + std::to_string(sig) + ".csv";
            App app(through_shell("ulimit -n " + std::to_string(limit),
                                  {"--logging", log, "--interval", "1e9", "--quiet"}),
                    {}, {}, "/bin/sh");
            ASSERT_TRUE(app.started());
            // The first row is written once the handlers are in place; a limit too low to open
            // the log ends the run with its error instead.
            bool row =
                hostile_run::wait_until([&] { return log_rows(log, "sample") == 1 || !app.running(); }, 30.0);
            ASSERT_TRUE(row) << app.err();
            if (!app.running()) {
                EXPECT_GT(app.wait_exit(), 0) << app.err();  // no display, or no log
                continue;
            }
            ++started;
            double took = seconds_to_end(app, sig);
            EXPECT_GE(took, 0.0) << "still running after the signal";
            EXPECT_LT(took, end_bound * timing_slack);
            EXPECT_EQ(app.wait_exit(), 0) << app.err();
            EXPECT_EQ(log_rows(log, "sample"), 1);
            EXPECT_EQ(log_rows(log, "shutdown"), 1);
        }
    }
    // How low a limit still starts depends on the build (a sanitizer's runtime holds
    // descriptors of its own); the two ample limits always must.
    EXPECT_GE(started, 6) << "too few limits let the run start to tell anything";
}

// The parent's mask is inherited through fork and exec: block the three in this thread
// while the child starts.
struct BlockedWhileSpawning {
    sigset_t previous;
    BlockedWhileSpawning() {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&blocked, sig);
        pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    }
    ~BlockedWhileSpawning() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
};

TEST(StopSignals, SignalsBlockedByTheParentAreTakenBack) {
    test_support::Connection connection;
    Display* d = connection.display;
    ASSERT_NE(d, nullptr);
    std::string dir = test_support::make_temp_dir();
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        for (bool logging : {true, false}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (logging ? " with a log" : " without a log"));
            std::string log = dir + "/blocked" + std::to_string(sig) + ".csv";
            std::vector<std::string> args = {"--quiet"};
            if (logging) args = {"--logging", log, "--interval", "1e9", "--quiet"};
            std::unique_ptr<App> app;
            {
                BlockedWhileSpawning blocked;
                app = std::make_unique<App>(args);
            }
            ASSERT_TRUE(app->started());
            ASSERT_NE(find_window(d, app_title, 20.0), 0u) << app->err();
            if (logging) {
                ASSERT_TRUE(hostile_run::wait_until([&] { return log_rows(log, "sample") == 1; }, 20.0));
            }
            EXPECT_FALSE(has(status_mask(app->pid(), "SigBlk"), sig));
            test_support::signal_child(app->pid(), sig);
            if (logging) {
                // The orderly end: status 0 and the shutdown row.
                EXPECT_EQ(app->wait_exit(end_bound * timing_slack), 0) << app->err();
                EXPECT_EQ(log_rows(log, "shutdown"), 1);
            } else {
                // Without the background thread the signal keeps its default effect.
                EXPECT_TRUE(
                    hostile_run::wait_until([&] { return !app->running(); }, end_bound * timing_slack));
            }
        }
    }
}

TEST(StopSignals, SignalsIgnoredByTheParentStayIgnored) {
    test_support::Connection connection;
    Display* d = connection.display;
    ASSERT_NE(d, nullptr);
    std::string log = test_support::make_temp_dir() + "/ignored.csv";
    std::unique_ptr<App> app;
    {
        // Blocked as well: taking the signals back must not unblock an ignored one either.
        BlockedWhileSpawning blocked;
        app.reset(
            new App(through_shell("trap '' HUP INT", {"--logging", log, "--interval", "1e9", "--quiet"}), {},
                    {}, "/bin/sh"));
    }
    ASSERT_TRUE(app->started());
    ASSERT_NE(find_window(d, app_title, 20.0), 0u) << app->err();
    ASSERT_TRUE(hostile_run::wait_until([&] { return log_rows(log, "sample") == 1; }, 20.0));
    unsigned long long ignored = status_mask(app->pid(), "SigIgn");
    EXPECT_TRUE(has(ignored, SIGHUP));
    EXPECT_TRUE(has(ignored, SIGINT));
    EXPECT_FALSE(has(status_mask(app->pid(), "SigBlk"), SIGTERM));
    test_support::signal_child(app->pid(), SIGHUP);
    test_support::signal_child(app->pid(), SIGINT);
    // SIGTERM is still the program's own: it ends the run, after nothing else did.
    EXPECT_EQ(seconds_to_end(*app, SIGTERM) >= 0.0, true);
    EXPECT_EQ(app->wait_exit(), 0) << app->err();
    EXPECT_EQ(log_rows(log, "shutdown"), 1);
}

// Whether the window shows anything but its white background: its first frame.
bool drawn(Display* d, Window w) {
    Geometry g = window_geometry(d, w);
    XImage* image = XGetImage(d, w, 0, 0, g.width, g.height, AllPlanes, ZPixmap);
    if (!image) return false;
    bool any = false;
    for (unsigned y = 0; y < g.height && !any; ++y)
        for (unsigned x = 0; x < g.width && !any; ++x)
            any = (XGetPixel(image, int(x), int(y)) & 0xFFFFFF) != 0xFFFFFF;
    XDestroyImage(image);
    return any;
}

// Another client's XGrabServer for as long as the test holds it: the server answers nobody else.
struct ServerGrab {
    Display* display;
    explicit ServerGrab(Display* d) : display(d) {
        XGrabServer(display);
        XSync(display, False);
    }
    ~ServerGrab() {
        XUngrabServer(display);
        XSync(display, False);
    }
};

TEST(StopSignals, EndTheRunWhileAnotherClientHoldsTheServerDuringTheCapture) {
    test_support::Connection connection;
    Display* d = connection.display;
    ASSERT_NE(d, nullptr);
    std::string dir = test_support::make_temp_dir();
    // The grab must come before the capture, which is due two seconds after the thread's first
    // row; a machine too slow for that takes the picture first, and the run is tried again.
    bool exercised = false;
    for (int attempt = 0; attempt < 3 && !exercised; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        std::string log = dir + "/grabbed" + std::to_string(attempt) + ".csv";
        std::string shot = dir + "/grabbed" + std::to_string(attempt) + ".png";
        App app({"--logging", log, "--interval", "1e9", "--screenshot", shot, "--quiet"});
        ASSERT_TRUE(app.started());
        ASSERT_TRUE(hostile_run::wait_until([&] { return log_rows(log, "sample") == 1 || !app.running(); },
                                            test_support::with_slack(20.0)));
        double first_row = now_seconds();  // the thread started before this
        Window w = find_window(d, app_title, 20.0);
        ASSERT_NE(w, 0u) << app.err();
        // Once the first frame shows, and late enough that start-up's own round trips are
        // over: then the capture is the first thing that waits on the held server.
        ASSERT_TRUE(hostile_run::wait_until([&] { return drawn(d, w); }, test_support::with_slack(20.0)));
        sleep_seconds(std::max(0.0, first_row + 1.5 - now_seconds()));
        ServerGrab grab(d);
        if (!app.running() || access(shot.c_str(), F_OK) == 0) continue;  // the picture came first
        // Past the moment of the capture, and time for the main thread to reach it and wait.
        sleep_seconds(std::max(0.0, first_row + 2.0 - now_seconds()) + test_support::with_slack(0.5));
        if (!app.running()) continue;
        exercised = true;
        test_support::signal_child(app.pid(), SIGTERM);
        // Still grabbed: the capture can never finish, so only an ending that does not wait
        // for it meets the bound.
        int status = app.wait_exit(grabbed_end_bound * timing_slack);
        EXPECT_FALSE(app.running()) << "still running after the signal, the server held";
        EXPECT_EQ(status, 0) << app.err();
        EXPECT_EQ(log_rows(log, "shutdown"), 1);
        EXPECT_NE(access(shot.c_str(), F_OK), 0) << "the capture was abandoned";
        app.kill_now();  // before the grab ends, so that nothing is taken after it
    }
    EXPECT_TRUE(exercised) << "the server was never held before the capture";
}

}  // namespace
