// Another client floods the window with events: live samples still come about once a second,
// and the monitor's memory stays bounded however many events arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/e2e/hostile_run.hpp"
#include "tests/e2e/live_app.hpp"

using namespace live_app;

namespace {

enum class Flood { WholeWindow, SmallExposes, Motion };

// One synthetic event of the flood's kind, the i-th of its run.
XEvent flood_event(Flood kind, Display* d, Window w, long i) {
    XEvent e{};
    if (kind == Flood::Motion) {
        e.xmotion.type = MotionNotify;
        e.xmotion.display = d;
        e.xmotion.window = w;
        e.xmotion.root = DefaultRootWindow(d);
        e.xmotion.x = 300 + static_cast<int>(i % 300);  // along the chart: the crosshair moves
        e.xmotion.y = 150;
        e.xmotion.same_screen = True;
        return e;
    }
    e.xexpose.type = Expose;
    e.xexpose.display = d;
    e.xexpose.window = w;
    if (kind == Flood::WholeWindow) {
        e.xexpose.width = 960;
        e.xexpose.height = 680;
    } else {
        e.xexpose.x = static_cast<int>(i % 90) * 10;
        e.xexpose.y = static_cast<int>(i % 60) * 10;
        e.xexpose.width = e.xexpose.height = 16;
    }
    return e;
}

// Sends events of one kind from a connection of its own until stopped, or `limit` of them at
// `per_second` (as fast as the server takes them when 0).
class Flooder {
  public:
    Flooder(Window w, Flood kind, long limit = -1, double per_second = 0)
        : thread_([this, w, kind, limit, per_second] { run(w, kind, limit, per_second); }) {}
    ~Flooder() {
        stop_ = true;
        thread_.join();
    }
    long sent() const { return sent_.load(); }
    bool finished() const { return finished_.load(); }

  private:
    void run(Window w, Flood kind, long limit, double per_second) {
        test_support::Connection connection;
        Display* d = connection.display;
        if (!d) return;
        long i = 0;
        double start = now_seconds();
        while (!stop_ && (limit < 0 || i < limit)) {
            for (int n = 0; n < 500; ++n, ++i) {
                XEvent e = flood_event(kind, d, w, i);
                XSendEvent(d, w, False, kind == Flood::Motion ? PointerMotionMask : ExposureMask, &e);
            }
            XSync(d, False);  // the server has taken them: no backlog in this client
            sent_ = i;
            double ahead = per_second > 0 ? start + static_cast<double>(i) / per_second - now_seconds() : 0;
            if (ahead > 0) sleep_seconds(ahead);
        }
        finished_ = true;
    }
    std::atomic<bool> stop_{false}, finished_{false};
    std::atomic<long> sent_{0};
    std::thread thread_;
};

struct Session {
    test_support::Connection connection;  // closed after the app is killed
    Display* display = connection.display;
    App app{{}, hostile_run::small_quarantine()};
    Window window = 0;
    Session() {
        if (display) window = find_window(display, app_title);
    }
    ~Session() { app.kill_now(); }
    int samples() { return App::count(app.out(), "--- sample "); }
};

constexpr double flood_per_second = 20000;

TEST(EventFlood, SamplesKeepComingWhileTheWindowIsFlooded) {
    for (Flood kind : {Flood::WholeWindow, Flood::SmallExposes, Flood::Motion}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Session s;
        ASSERT_TRUE(s.window) << s.app.err();
        ASSERT_TRUE(s.app.wait_for_out("--- sample 1: ", 10.0));
        // Paced, so that the outcome does not depend on how fast this machine or build lets the
        // program read: far more often than the old rule of a quiet second could ever sample
        // under, far less than any build can answer.
        Flooder flood(s.window, kind, -1, flood_per_second);
        ASSERT_TRUE(hostile_run::wait_until([&] { return flood.sent() > 0; }, 10.0));
        int before = s.samples();
        // About once a second whatever comes in; far more time than that is allowed.
        EXPECT_TRUE(s.app.wait_for_out("--- sample ", 3 * hostile_run::timing_slack, before + 3))
            << "samples while flooded: " << s.samples() - before << " after " << flood.sent() << " events";
        EXPECT_FALSE(flood.finished());
        EXPECT_TRUE(s.app.running()) << s.app.err();
    }
}

TEST(EventFlood, MemoryStaysBoundedUnderAnExposeFlood) {
    Session s;
    ASSERT_TRUE(s.window) << s.app.err();
    ASSERT_TRUE(s.app.wait_for_out("--- sample 2: ", 10.0));
    // The peak so far, not the present size: a sample over many processes needs memory for a
    // moment that it gives back, and the samples during the flood need as much again.
    long before = hostile_run::status_kb(s.app.pid(), "VmHWM");
    ASSERT_GT(before, 0);
    // At a pace that answering each exposure with a copy of the whole window cannot follow,
    // so that repairs queued one by one would pile up; answered batch by batch, they never do.
    constexpr long events = 200000;
    constexpr double per_second = 25000;
    {
        Flooder flood(s.window, Flood::WholeWindow, events, per_second);
        ASSERT_TRUE(hostile_run::wait_until([&] { return flood.finished(); }, 120.0)) << flood.sent();
    }
    // Once it is all answered, the next samples come.
    int now = s.samples();
    ASSERT_TRUE(s.app.wait_for_out("--- sample ", 60.0, now + 2)) << s.app.err();
    long peak = hostile_run::status_kb(s.app.pid(), "VmHWM");
    EXPECT_LT(peak - before, 16 * 1024)
        << peak - before << " kB more at the peak than before " << events << " Expose events";
}

}  // namespace
