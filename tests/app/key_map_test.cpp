// Other clients change the keyboard map: a batch of their changes costs one refresh, not one
// each (under XKB every refresh is a round trip), and a key that comes with them is looked up
// in the map the last change left.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "app/event_loop.hpp"
#include "app/frames.hpp"
#include "app/key_map.hpp"
#include "app/main_window.hpp"
#include "tests/app/built_window.hpp"

namespace taskheat {
namespace {

TEST(KeyMap, ABatchOfChangesCostsOneRefreshAndTheLastMapIsUsed) {
    MainWindow& w = test_window::built_app().window;
    test_support::Connection connection;
    Display* other = connection.display;
    ASSERT_NE(other, nullptr);
    const KeyCode three = XKeysymToKeycode(w.display, XK_3);
    ASSERT_NE(three, 0);
    XSync(w.display, False);  // the map's loading also asked the server for its notices
    constexpr int changes = 40;
    struct Case {
        const char* what;
        bool key_after;  // a key press comes in the same batch, after the changes
        KeySym last;
    };
    const Case cases[] = {{"changes alone", false, XK_4}, {"changes, then a key", true, XK_7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeySym between[] = {XK_5, XK_6};
        for (int i = 0; i < changes; ++i) XChangeKeyboardMapping(other, three, 1, &between[i % 2], 1);
        KeySym last = c.last;
        XChangeKeyboardMapping(other, three, 1, &last, 1);
        if (c.key_after) {
            XEvent press{};
            press.xkey.type = KeyPress;
            press.xkey.window = w.window;
            press.xkey.root = DefaultRootWindow(other);
            press.xkey.keycode = three;
            press.xkey.same_screen = True;
            XSendEvent(other, w.window, False, NoEventMask, &press);  // to the window's creator
        }
        XSync(other, True);
        XSync(w.display, False);  // every notice and the key are in the queue now
        ASSERT_GE(XEventsQueued(w.display, QueuedAlready), changes);
        mosskit::set_text(w.top_entry, "");
        w.top_entry.base.focused = true;

        const unsigned long first = NextRequest(w.display);
        ASSERT_TRUE(drain_events(w));
        ASSERT_EQ(XEventsQueued(w.display, QueuedAlready), 0);
        // One refresh for the kind that changed, whatever the number of changes.
        EXPECT_LE(NextRequest(w.display) - first, 2u) << "requests for " << changes + 1 << " changes";
        if (c.key_after) {
            EXPECT_EQ(w.top_entry.base.text, "7");
        }
        XKeyEvent probe{};
        probe.type = KeyPress;
        probe.display = w.display;
        probe.window = w.window;
        probe.keycode = three;
        char typed[32] = {};
        EXPECT_EQ(look_up_key(probe, typed), c.last);
    }
    KeySym original = XK_3;
    XChangeKeyboardMapping(other, three, 1, &original, 1);
    XSync(other, True);
    w.top_entry.base.focused = false;
    take_frame_request(w);
}

}  // namespace
}  // namespace taskheat
