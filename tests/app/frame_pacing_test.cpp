// When the loop may draw a frame: asked for, the window seen, and the previous frame's marker
// back from the server, or overdue so that a lost marker never stops the window; another
// client cannot keep the marker from coming back.
#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <limits>

#include "app/event_loop.hpp"
#include "app/frames.hpp"
#include "app/main_window.hpp"
#include "tests/app/built_window.hpp"

namespace taskheat {
namespace {

TEST(FramePacing, AFrameWaitsForTheWindowToBeSeenAndForThePreviousMarker) {
    constexpr std::int64_t sent = 5000;
    constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* what;
        bool wanted, mapped, obscured, marker_out;
        std::int64_t now;
        bool due;
        std::int64_t wait_until;
    };
    const Case cases[] = {
        {"nothing asked for", false, true, false, false, sent + 10, false, never},
        {"asked, the marker back", true, true, false, false, sent + 10, true, never},
        {"asked, the marker out", true, true, false, true, sent + 10, false, sent + marker_patience_ms},
        {"asked, the marker just overdue", true, true, false, true, sent + marker_patience_ms, true,
         sent + marker_patience_ms},
        {"unmapped", true, false, false, false, sent + 10, false, never},
        {"unmapped, the marker out and overdue", true, false, false, true, sent + 5000, false, never},
        {"wholly covered", true, true, true, false, sent + 10, false, never},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MainWindow w;
        if (c.wanted) w.frame.pending.set();
        w.frame.mapped = c.mapped;
        w.frame.obscured = c.obscured;
        w.frame.marker.out = c.marker_out;
        w.frame.marker.sent_ms = sent;
        EXPECT_EQ(frame_due(w, c.now), c.due);
        EXPECT_EQ(frame_wait_until(w), c.wait_until);
    }
}

TEST(FramePacing, OnlyTheMarkersOwnPropertyOnTheWindowBringsItBack) {
    MainWindow w;
    w.window = 77;
    w.frame.marker.atom = 300;
    struct Case {
        const char* what;
        Window window;
        Atom atom;
        bool back;
    };
    const Case cases[] = {
        {"another property (the window manager's)", 77, 301, false},
        {"the marker's name on another window", 78, 300, false},
        {"the marker", 77, 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.frame.marker.out = true;
        XPropertyEvent event{};
        event.type = PropertyNotify;
        event.window = c.window;
        event.atom = c.atom;
        note_property(w, event);
        EXPECT_EQ(w.frame.marker.out, !c.back);
    }
}

// Another client gives the marker's property a type and format of its own (as `xprop -f
// _TASKHEAT_FRAME_DRAWN 8s -set ...` does) before each frame, or the marker's request fails:
// either way the server's answer to the frame's marker ends its wait, not the patience.
TEST(FramePacing, TheMarkerComesBackWhateverAnotherClientDidToItsProperty) {
    MainWindow& w = test_window::built_app().window;
    Display* other = test_support::open_test_display();
    ASSERT_NE(other, nullptr);
    const Atom marker = XInternAtom(w.display, "_TASKHEAT_FRAME_DRAWN", False);
    XSelectInput(w.display, w.window, PropertyChangeMask);
    struct Case {
        const char* what;
        Atom atom;  // the window's marker
        bool foreign;
    };
    const Case cases[] = {
        {"the property made a string of another client", marker, true},
        {"the property made a string again, after a marker", marker, true},
        {"a marker whose request fails (no such atom)", 0x1FFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.foreign) {
            XChangeProperty(other, w.window, marker, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>("x"), 1);
            XSync(other, False);
        }
        XSync(w.display, True);  // the other client's own PropertyNotify is not the marker's
        w.frame.marker.atom = c.atom;
        request_frame(w);
        render_frame(w, 5000);
        ASSERT_TRUE(w.frame.marker.out);
        XSync(w.display, False);  // the server has answered the marker, one way or the other
        ASSERT_TRUE(drain_events(w));
        note_marker_error(w);
        EXPECT_FALSE(w.frame.marker.out) << "the next frame would wait out the patience";
    }
    w.frame.marker.atom = 0;
    XSelectInput(w.display, w.window, NoEventMask);
    XCloseDisplay(other);
}

}  // namespace
}  // namespace taskheat
