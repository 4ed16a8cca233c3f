// Other clients change what the window relies on: one gives the frame marker's property a type
// of its own, another changes the keyboard map in a storm. Frames still end on the server's
// answer, not on the marker's patience, and the storm costs no lasting memory and leaves the
// last map in use.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <string>

#include "tests/e2e/hostile_run.hpp"
#include "tests/e2e/live_app.hpp"
#include "tests/e2e/sent_input.hpp"

using namespace live_app;
using namespace sent_input;

namespace {

// Window points from the fixed layout.
constexpr int entry_x = 125, entry_y = 562;
constexpr int stop_x = 350, stop_y = 562;
constexpr int plot_left = 100, plot_y = 180;
constexpr double marker_patience = 1.0;  // seconds a frame waits for the last one's marker

using test_support::Connection;

// Waits for a PropertyNotify of `property` on `w` (selected on this connection); false on time-out.
bool property_notify(Display* d, Window w, Atom property, double timeout) {
    const double deadline = now_seconds() + timeout;
    for (;;) {
        XEvent e;
        while (XCheckTypedWindowEvent(d, w, PropertyNotify, &e))
            if (e.xproperty.atom == property) return true;
        double left = deadline - now_seconds();
        if (left <= 0) return false;
        pollfd readable{ConnectionNumber(d), POLLIN, 0};
        poll(&readable, 1, static_cast<int>(std::min(left, 0.05) * 1000) + 1);
    }
}

// As `xprop -id W -f _TASKHEAT_FRAME_DRAWN 8s -set _TASKHEAT_FRAME_DRAWN x` before each frame: a
// marker that appended to the property would fail with BadMatch from then on. Every frame of a
// run of crosshair moves still comes back (the test sees its marker), and the quickest of them
// is far quicker than the patience a frame whose marker never comes waits out.
TEST(OtherClients, AForeignTypeOnTheMarkersPropertyDoesNotPaceTheFrames) {
    Connection watcher, hostile;
    ASSERT_NE(watcher.display, nullptr);
    ASSERT_NE(hostile.display, nullptr);
    Display* d = watcher.display;
    App app;
    const Window w = find_window(d, app_title);
    ASSERT_NE(w, 0u) << app.err();
    ASSERT_TRUE(app.wait_for_out("--- sample 1: ")) << app.err();
    XSelectInput(d, w, PropertyChangeMask);
    const Atom marker = XInternAtom(d, "_TASKHEAT_FRAME_DRAWN", False);
    XSync(d, False);
    send_click(d, w, stop_x, stop_y);  // no more samples, so every frame is one of the moves
    XFlush(d);
    ASSERT_TRUE(app.wait_for_out("taskheat: stopped after")) << app.err();
    ASSERT_TRUE(property_notify(d, w, marker, test_support::with_slack(10.0))) << "no frame of the stop";

    constexpr int moves = 20;
    double quickest = 1e9;
    for (int i = 0; i < moves; ++i) {
        XChangeProperty(hostile.display, w, marker, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>("x"), 1);
        XSync(hostile.display, False);
        XSync(d, True);  // drops the PropertyNotify of that change, which is not a frame's
        const double sent = now_seconds();
        send_motion(d, w, plot_left + 30 * (i + 1), plot_y);
        XFlush(d);
        ASSERT_TRUE(property_notify(d, w, marker, test_support::with_slack(10.0)))
            << "the marker of move " << i << " never came back";
        quickest = std::min(quickest, now_seconds() - sent);
    }
    EXPECT_LT(quickest, marker_patience / 2) << "each frame waited for the patience";
    EXPECT_TRUE(app.running()) << app.err();
}

// Changes the map of one key over and over from a connection of its own, as layout switchers,
// KVM switches and hot-plugged keyboards do in bursts, `per_second` times a second for
// `seconds`; the last change gives the key `last`.
long change_key_map_for(KeyCode code, double seconds, double per_second, KeySym last) {
    Connection c;
    if (!c.display) return 0;
    KeySym between[] = {XK_5, XK_6};
    long changes = 0;
    const double start = now_seconds();
    while (now_seconds() - start < seconds) {
        for (int n = 0; n < 100; ++n, ++changes)
            XChangeKeyboardMapping(c.display, code, 1, &between[n % 2], 1);
        XSync(c.display, True);  // the server has taken them; this client's own notices dropped
        const double ahead = start + static_cast<double>(changes) / per_second - now_seconds();
        if (ahead > 0) sleep_seconds(ahead);
    }
    XChangeKeyboardMapping(c.display, code, 1, &last, 1);
    XSync(c.display, True);
    return changes + 1;
}

// Gives a key its map back however the test ends.
struct KeyMapRestored {
    Display* display;
    KeyCode code;
    KeySym sym;
    ~KeyMapRestored() {
        XChangeKeyboardMapping(display, code, 1, &sym, 1);
        XSync(display, True);
    }
};

// A storm of 3 s of keyboard-map changes: shortly after it the program holds no more memory
// than before (what it keeps per change is only the last one), and the key then types what
// the last change made of it.
TEST(OtherClients, AStormOfKeyboardMapChangesCostsNoLastingMemoryAndTheLastMapIsUsed) {
    Connection c;
    ASSERT_NE(c.display, nullptr);
    Display* d = c.display;
    const KeyCode three = XKeysymToKeycode(d, XK_3);
    const KeyCode backspace = XKeysymToKeycode(d, XK_BackSpace);
    ASSERT_NE(three, 0);
    ASSERT_NE(backspace, 0);
    KeyMapRestored restored{d, three, XK_3};
    // The storm's notices pass through malloc by the million: a quarantine of 1 MB keeps them
    // from counting as use in an AddressSanitizer build.
    App app({}, hostile_run::small_quarantine(1));
    const Window w = find_window(d, app_title);
    ASSERT_NE(w, 0u) << app.err();
    ASSERT_TRUE(app.wait_for_out("--- sample 2: ")) << app.err();
    // The most it has held so far, not the present size: a sample needs memory for a moment.
    const long before = hostile_run::status_kb(app.pid(), "VmHWM");
    ASSERT_GT(before, 0);

    // Paced, so that the outcome does not depend on how fast this machine or build lets the
    // program read: a round trip for each notice (four come for a change) could never follow,
    // while noting one costs next to nothing. A slow build on a loaded machine gets a slower
    // storm: what it cannot read meanwhile waits in Xlib's queue, whose memory Xlib keeps.
    const double per_second = 15000 / test_support::slack_factor();
    const long changes = change_key_map_for(three, 3.0, per_second, XK_4);
    sleep_seconds(2.0);
    const long after = hostile_run::status_kb(app.pid(), "VmRSS");
    EXPECT_LT(after - before, 8 * 1024)
        << after - before << " kB more than before " << changes << " keyboard-map changes";

    XSync(d, True);                      // the storm's notices to this connection are not needed
    send_click(d, w, entry_x, entry_y);  // the caret at the end of "10"
    for (KeyCode code : {backspace, backspace, three}) send_key(d, w, code);
    XFlush(d);
    EXPECT_TRUE(app.wait_for_out(": top 4 by CPU% ---", 30)) << "after " << changes << " changes";
    EXPECT_TRUE(app.running()) << app.err();
}

}  // namespace
