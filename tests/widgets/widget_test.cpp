// The shared hit test, press acceptance and focus rules of every widget kind.
// clang-format off
// gtest before any X header: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>
// clang-format on

#include "widgets/widget.hpp"

#include <cstdlib>
#include <string>

#include "tests/widgets/canvas_fixture.hpp"
#include "widgets/button.hpp"
#include "widgets/text_entry.hpp"

using namespace mosskit;
using widget_test::set_rounded;

namespace {

// Gives a widget whose corners are 10,20 and 110,60, with a null display and GC, so the rules here
// can be tested without an X server.
Widget box_100x40() {
    Widget w;
    init_widget(w, nullptr, 0, 0, nullptr, nullptr, 10, 20, 100, 40, "GtkButton", "Button");
    return w;
}

// The rounded look is process-wide state that contains() depends on, so it is switched off after
// each test. Otherwise a test that left it on would change corner hits in the next one. TearDown
// also runs after a failed assertion.
class WidgetRules : public ::testing::Test {
  protected:
    void TearDown() override { set_rounded(false); }
};

TEST_F(WidgetRules, InitFillsTheLeadingPart) {
    Widget w = box_100x40();
    EXPECT_EQ(w.x0, 10);
    EXPECT_EQ(w.y0, 20);
    EXPECT_EQ(w.x1, 110);
    EXPECT_EQ(w.y1, 60);
    EXPECT_TRUE(w.visible);
    EXPECT_TRUE(w.enabled);
    EXPECT_FALSE(w.focused);
    EXPECT_TRUE(w.style_name.empty());
    EXPECT_EQ(w.kind, "GtkButton");
    EXPECT_EQ(w.text, "Button");
}

TEST_F(WidgetRules, AllFourEdgesBelongToTheWidget) {
    set_rounded(false);
    Widget w = box_100x40();
    struct Case {
        int x, y;
        bool inside;
    };
    const Case cases[] = {
        {10, 20, true},   {110, 60, true},  {110, 20, true}, {10, 60, true},  {60, 40, true},
        {111, 60, false}, {110, 61, false}, {9, 40, false},  {60, 19, false},
    };
    // Both ends of each axis count as inside: x from 10 to 110 covers 101 columns and y from 20 to
    // 60 covers 41 rows, one more than the width and height.
    for (const Case& c : cases) EXPECT_EQ(contains(w, c.x, c.y), c.inside) << c.x << "," << c.y;
}

TEST_F(WidgetRules, CornerPixelIsRefusedOnlyWithTheRoundedLook) {
    Widget w = box_100x40();
    struct Case {
        bool rounded;
        const char* env;  // MOSSKIT_ROUNDED, nullptr for unset
        bool corner_inside;
    };
    const Case cases[] = {
        {false, nullptr, true}, {true, nullptr, false}, {true, "off", true}, {true, "0", true}};
    for (const Case& c : cases) {
        set_rounded(c.rounded);
        // The last argument lets a later row replace the value set by an earlier one, as "0" does
        // after "off".
        if (c.env) setenv("MOSSKIT_ROUNDED", c.env, 1);
        EXPECT_EQ(contains(w, 10, 20), c.corner_inside) << c.rounded << " " << (c.env ? c.env : "unset");
        EXPECT_TRUE(contains(w, 18, 20)) << "the straight edge past the radius stays inside";
        EXPECT_TRUE(contains(w, 60, 40));
    }
}

TEST_F(WidgetRules, PressAcceptanceNeedsVisibleHitEnabledAndButton) {
    struct Case {
        const char* name;
        bool visible, enabled;
        int x, y;
        bool button_ok;
        bool reaches;  // the common part alone
        bool accepted;
    };
    // Each row after the first breaks one condition, so a failure points at the check that was
    // lost. The wrong button is the row where the two functions differ: the common part passes and
    // acceptance fails.
    const Case cases[] = {
        {"all met", true, true, 50, 40, true, true, true},
        {"hidden", false, true, 50, 40, true, false, false},
        {"outside", true, true, 200, 40, true, false, false},
        {"disabled", true, false, 50, 40, true, false, false},
        {"wrong button", true, true, 50, 40, false, true, false},
    };
    for (const Case& c : cases) {
        // A fresh widget for each row, because an accepted press sets focused and would hide a
        // missing or wrong focus in the next row.
        Widget w = box_100x40();
        w.visible = c.visible;
        w.enabled = c.enabled;
        EXPECT_EQ(press_reaches(w, c.x, c.y), c.reaches) << c.name;
        EXPECT_EQ(accept_press(w, c.x, c.y, c.button_ok), c.accepted) << c.name;
        EXPECT_EQ(w.focused, c.accepted) << c.name << ": only an accepted press focuses";
    }
}

TEST_F(WidgetRules, KeysReachOnlyFocusedEnabledWidgets) {
    struct Case {
        bool focused, enabled, reaches;
    };
    for (Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        Widget w = box_100x40();
        w.focused = c.focused;
        w.enabled = c.enabled;
        EXPECT_EQ(key_reaches(w), c.reaches) << c.focused << c.enabled;
    }
}

TEST_F(WidgetRules, EmptyCallbackIsSkipped) {
    Callback empty;
    // This call has no expectation of its own; it passes by returning, since an exception would
    // fail the test.
    notify(empty);
    int calls = 0;
    notify([&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST_F(WidgetRules, TwoClickedWidgetsStayFocusedAndTheFirstAskedGetsTheKey) {
    TextEntry entry;
    init_text_entry(entry, nullptr, 0, 0, nullptr, nullptr, 10, 10, 60, 30, "10", "");
    Button refresh;
    init_button(refresh, nullptr, 0, 0, nullptr, nullptr, 100, 10, 120, 30);
    int clicks = 0;
    refresh.on_click = [&] { ++clicks; };

    // The entry spans x 10 to 70, so 65 hits it near its right edge. The space typed later must
    // land behind "10" to give "10 ".
    ASSERT_TRUE(press(entry, 65, 20, 1));  // caret after the text
    end_drag(entry);
    ASSERT_TRUE(press(refresh, 150, 20, 1));
    ASSERT_TRUE(release(refresh, 150, 20, 1));
    EXPECT_EQ(clicks, 1);
    // Pressing the button leaves the entry's focus alone, so both would accept a key and the order
    // of asking decides.
    EXPECT_TRUE(entry.base.focused);
    EXPECT_TRUE(refresh.base.focused);

    // Offered in the main window's order, the entry is asked first and takes the space.
    bool taken = key(entry, ' ', " ") || key(refresh, ' ');
    EXPECT_TRUE(taken);
    EXPECT_EQ(entry.base.text, "10 ");
    // The || stops at the entry's true, so the button is not offered the space and the count stays
    // at 1.
    EXPECT_EQ(clicks, 1);
    // A key the entry refuses (no text) falls through to the button.
    EXPECT_FALSE(key(entry, 0xFFBE /* F1 */, nullptr));
}

TEST(WidgetText, CentredBaselineTruncatesTowardZero) {
    // Here 26 + 11 - 2 is 35, and half of it is cut to 17.
    EXPECT_EQ(centred_baseline(0, 26, 11, 2), 17);
    EXPECT_EQ(centred_baseline(100, 34, 11, 2), 121);
    EXPECT_EQ(centred_baseline(0, -20, 2, 11), -14);  // -29 / 2 truncates to -14
}

}  // namespace
