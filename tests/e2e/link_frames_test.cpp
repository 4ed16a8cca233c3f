// What the window costs the link: the first key press waits for no reply and a changed
// keyboard map is used at once; a hidden window (unmapped or wholly covered) sends nothing
// while samples go on, draws one frame when it is seen again, and a screenshot of it shows the
// current frame; a new frame waits until the server has processed the previous one.
//
// The test's own connection goes through the counting proxy as well, so between two counts
// it only sends events (XSendEvent) and flushes: it adds requests but never a round trip.
#include <gtest/gtest.h>

#include "tests/e2e/counting_proxy.hpp"
#include "tests/e2e/live_app.hpp"
#include "tests/e2e/sent_input.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace live_app;
using namespace sent_input;
using counting_proxy::Counts;
using counting_proxy::number;
using counting_proxy::per_opcode;
using counting_proxy::Proxy;

namespace {

// Window points from the fixed layout.
constexpr int entry_x = 125, entry_y = 562;
constexpr int stop_x = 350, stop_y = 562;
constexpr int example_x = 520, example_y = 562;
constexpr int plot_left = 100, plot_right = 880, plot_y = 180;

std::int64_t opcode_delta(const Counts& before, const Counts& after, const std::string& name) {
    return per_opcode(after, "request_opcodes", name) - per_opcode(before, "request_opcodes", name);
}

// taskheat and a connection of the test, both through one counting proxy.
struct Linked {
    explicit Linked(const std::vector<std::string>& args = {},
                    std::vector<std::pair<std::string, std::string>> env = {}, const std::string& delay = "0")
        : proxy(delay),
          app(args, with_display(env, proxy.display()), {"MOSSKIT_THEME", "MOSSKIT_RENDER_MODE"}) {
        if (proxy.display().empty()) return;
        connection.emplace(proxy.display());
        display = connection->display;
        if (display) window = find_window(display, app_title, 30);
    }
    Linked(const Linked&) = delete;
    Linked& operator=(const Linked&) = delete;

    static std::vector<std::pair<std::string, std::string>> with_display(
        std::vector<std::pair<std::string, std::string>> env, const std::string& display) {
        env.push_back({"DISPLAY", display});
        return env;
    }

    bool ready() const { return window != 0; }

    // Waits for `n` more console reports.
    bool samples(int n, double timeout = 30) {
        return app.wait_for_out("--- sample ", timeout, App::count(app.out(), "--- sample ") + n);
    }

    Proxy proxy;
    App app;
    std::optional<test_support::Connection> connection;  // through the proxy, once it runs
    Display* display = nullptr;
    Window window = 0;
};

// Polls the proxy until `done` holds for the counts, or the time-out.
bool wait_counts(Proxy& proxy, const std::function<bool(const Counts&)>& done, double timeout = 20) {
    double deadline = now_seconds() + test_support::with_slack(timeout);
    while (!done(proxy.counts())) {
        if (now_seconds() > deadline) return false;
        sleep_seconds(0.02);
    }
    return true;
}

TEST(Keys, TheFirstKeyPressWaitsForNoReplyAndAChangedMapIsUsed) {
    Linked s;
    ASSERT_TRUE(s.ready()) << s.app.err();
    ASSERT_TRUE(s.samples(1)) << s.app.err();
    Display* d = s.display;
    const KeyCode backspace = XKeysymToKeycode(d, XK_BackSpace);
    const KeyCode three = XKeysymToKeycode(d, XK_3);
    ASSERT_NE(backspace, 0);
    ASSERT_NE(three, 0);
    XSync(d, False);

    Counts before = s.proxy.counts();
    send_click(d, s.window, entry_x, entry_y);  // the caret at the end of "10"
    for (KeyCode code : {backspace, backspace, three}) send_key(d, s.window, code);
    XFlush(d);
    ASSERT_TRUE(s.app.wait_for_out(": top 3 by CPU% ---", 30)) << s.app.out();
    Counts after = s.proxy.counts();
    EXPECT_EQ(number(after, "round_trips") - number(before, "round_trips"), 0)
        << "waited: " << after["round_trip_opcodes"] << " (before: " << before["round_trip_opcodes"] << ")";

    // The key that typed "3" types "4" from now on.
    KeySym four = XK_4;
    XChangeKeyboardMapping(d, three, 1, &four, 1);
    XSync(d, False);
    for (KeyCode code : {backspace, three}) send_key(d, s.window, code);
    XFlush(d);
    EXPECT_TRUE(s.app.wait_for_out(": top 4 by CPU% ---", 30)) << s.app.out();
}

// Hides the window and shows it again; `cover` is what a way of hiding made for it.
struct Hiding {
    const char* what;
    std::function<void(Display*, Window, Window& cover)> hide;
    std::function<void(Display*, Window, Window& cover)> show;
};

// Hidden either way, the window sends nothing over several samples while they go on, and
// draws one frame as soon as it is seen again.
TEST(Hidden, AHiddenWindowSendsNothingWhileSamplesGoOn) {
    const Hiding hidings[] = {
        {"unmapped", [](Display* d, Window w, Window&) { XUnmapWindow(d, w); },
         [](Display* d, Window w, Window&) { XMapWindow(d, w); }},
        {"wholly covered",
         [](Display* d, Window, Window& cover) {
             int screen = DefaultScreen(d);
             cover = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0,
                                         static_cast<unsigned>(DisplayWidth(d, screen)),
                                         static_cast<unsigned>(DisplayHeight(d, screen)), 0, 0, 0);
             XSetWindowAttributes a{};
             a.override_redirect = True;
             XChangeWindowAttributes(d, cover, CWOverrideRedirect, &a);
             XMapRaised(d, cover);
         },
         [](Display* d, Window, Window& cover) { XDestroyWindow(d, cover); }},
    };
    struct Look {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
    };
    const Look looks[] = {
        {"rounded", {"--theme", "nord"}, {{"MOSSKIT_ROUNDED", "on"}}},
        {"flat", {"--theme", "nord"}, {{"MOSSKIT_ROUNDED", "off"}}},
        {"no theme", {}, {}},
    };
    for (const Look& look : looks) {
        for (const Hiding& h : hidings) {
            SCOPED_TRACE(std::string(look.what) + ", " + h.what);
            Linked s(look.args, look.env);
            ASSERT_TRUE(s.ready()) << s.app.err();
            ASSERT_TRUE(s.samples(1)) << s.app.err();
            Window cover = 0;
            h.hide(s.display, s.window, cover);
            XSync(s.display, False);
            ASSERT_TRUE(s.samples(1)) << s.app.err();  // comes after what hid the window
            Counts before = s.proxy.counts();
            ASSERT_TRUE(s.samples(3)) << "the samples stopped while hidden";
            Counts after = s.proxy.counts();
            EXPECT_EQ(number(after, "requests") - number(before, "requests"), 0)
                << "sent while hidden: " << after["request_opcodes"]
                << " (before: " << before["request_opcodes"] << ")";
            h.show(s.display, s.window, cover);
            XFlush(s.display);
            EXPECT_TRUE(wait_counts(s.proxy, [&](const Counts& now) {
                return opcode_delta(after, now, "CopyArea") > 0;
            })) << "no frame once seen again";
        }
    }
}

// Hidden before the screenshot's moment, with what it shows changed meanwhile: the picture is
// the frame as it is now, the example data's reference frame.
TEST(Hidden, AScreenshotOfAHiddenWindowShowsTheCurrentFrame) {
    test_support::Connection connection;
    Display* d = connection.display;
    ASSERT_NE(d, nullptr);
    std::string dir = test_support::make_temp_dir();
    std::string shot = dir + "/hidden.png";
    bool compared = false;
    for (int attempt = 0; attempt < 3 && !compared; ++attempt) {
        App app({"--screenshot", shot}, {},
                {"MOSSKIT_THEME", "MOSSKIT_RENDER_MODE", "MOSSKIT_NO_CACHE", "MOSSKIT_ROUNDED"});
        Window w = find_window(d, app_title);
        ASSERT_NE(w, 0u) << app.err();
        ASSERT_TRUE(app.wait_for_out("--- sample 1: ")) << app.err();
        XUnmapWindow(d, w);
        send_click(d, w, example_x, example_y);
        XFlush(d);
        ASSERT_EQ(app.wait_exit(30), 0) << app.err();
        // A machine so slow that the screenshot came before the click shows nothing: again.
        if (app.out().find("example: ok") == std::string::npos) continue;
        compared = true;
        int width = 0, height = 0, ref_width = 0, ref_height = 0;
        std::vector<unsigned char> got = test_support::decode_png_rgb(shot, width, height);
        std::vector<unsigned char> reference = test_support::decode_png_rgb(
            test_support::fixture_path("frames/no-theme-example.png"), ref_width, ref_height);
        ASSERT_EQ(width, ref_width);
        ASSERT_EQ(height, ref_height);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < got.size() && i < reference.size(); ++i) differ += got[i] != reference[i];
        EXPECT_EQ(differ, 0u) << "bytes of the screenshot that differ from the example frame";
    }
    if (!compared) GTEST_SKIP() << "the screenshot came before the click every time";
}

// Over a link with 0.2 s each way, a second of motion that moves the crosshair every 20 ms
// draws a frame only each time the previous one has come back, not one a motion, and the
// last one shows the last motion.
TEST(OneFrameInFlight, MotionDrawsOnlyWhatTheServerHasCaughtUpWith) {
    Linked s({}, {}, "0.2");
    ASSERT_TRUE(s.ready()) << s.app.err();
    ASSERT_TRUE(s.samples(1, 60)) << s.app.err();
    send_click(s.display, s.window, stop_x, stop_y);  // no more samples, so no more frames of them
    XFlush(s.display);
    Counts before = s.proxy.counts();
    const double start = now_seconds();
    int sent = 0;
    for (double now = start; now - start < 1.0; now = now_seconds(), ++sent) {
        send_motion(s.display, s.window, plot_left + (plot_right - plot_left) * sent / 60, plot_y);
        XFlush(s.display);
        sleep_seconds(0.02);
    }
    const double spent = now_seconds() - start;
    // Everything sent has been handled once the frames stop coming.
    std::int64_t last = -1;
    double quiet_since = now_seconds();
    while (now_seconds() - quiet_since < test_support::with_slack(2.0)) {
        std::int64_t markers = opcode_delta(before, s.proxy.counts(), "ChangeProperty");
        if (markers != last) {
            last = markers;
            quiet_since = now_seconds();
        }
        sleep_seconds(0.05);
    }
    ASSERT_GE(sent, 10);
    EXPECT_GE(last, 1) << "no frame at all";
    // A marker takes at least 0.4 s to come back: a frame then, one at the end, one for the
    // click and a spare.
    EXPECT_LE(last, static_cast<std::int64_t>(spent / 0.4) + 4) << sent << " motions in " << spent << " s";
}

}  // namespace
