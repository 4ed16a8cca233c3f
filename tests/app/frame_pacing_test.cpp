// When the loop may draw a frame: asked for, the window seen, and the previous frame's marker
// back from the server, or overdue so that a lost marker never stops the window.
#include <gtest/gtest.h>

#include <limits>

#include "app/main_window.hpp"

namespace taskheat {
namespace {

TEST(FramePacing, AFrameWaitsForTheWindowToBeSeenAndForThePreviousMarker) {
    constexpr std::int64_t sent = 5000;
    // Expected from frame_wait_until when no passing of time alone would make a frame due.
    constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* what;
        bool wanted, mapped, obscured, marker_out;
        std::int64_t now;
        bool due;
        std::int64_t wait_until;
    };
    // The deadline is inclusive: with the marker out since 5000, a frame is due at exactly 5000 +
    // marker_patience_ms, not at 5010. An unmapped window stays undue however late the marker is,
    // and has no deadline to wake for.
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
        w.frame_wanted = c.wanted;
        w.mapped = c.mapped;
        w.obscured = c.obscured;
        w.marker_out = c.marker_out;
        // Set even where no marker is out: those cases expect no deadline, so an old send time
        // must not produce one.
        w.marker_sent_ms = sent;
        EXPECT_EQ(frame_due(w, c.now), c.due);
        EXPECT_EQ(frame_wait_until(w), c.wait_until);
    }
}

TEST(FramePacing, OnlyTheMarkersOwnPropertyOnTheWindowBringsItBack) {
    MainWindow w;
    w.window = 77;
    w.frame_marker = 300;
    struct Case {
        const char* what;
        Window window;
        Atom atom;
        bool back;
    };
    // The first two cases each differ from the marker in one field, so matching only the window or
    // only the atom is not enough.
    const Case cases[] = {
        {"another property (the window manager's)", 77, 301, false},
        {"the marker's name on another window", 78, 300, false},
        {"the marker", 77, 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for each case, since one window serves them all and a matching event clears
        // the flag.
        w.marker_out = true;
        XPropertyEvent event{};
        event.type = PropertyNotify;
        event.window = c.window;
        event.atom = c.atom;
        note_property(w, event);
        EXPECT_EQ(w.marker_out, !c.back);
    }
}

}  // namespace
}  // namespace taskheat
