// Push button: the press/release/cancel cycle, keys that fire it, firing order and its looks.
// clang-format off
// gtest before any X header: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>
// clang-format on

#include "widgets/button.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/widgets/canvas_fixture.hpp"

using namespace mosskit;
using widget_test::Canvas;

namespace {

// A button at (20, 20) - (140, 54).
Button make_button(Display* d = nullptr, int screen = 0, Window w = 0, GC gc = nullptr,
                   StyleList* styles = nullptr) {
    // The defaults leave out the display, window and styles. That is enough for the input tests,
    // which change and read the button's state without painting it.
    Button b;
    init_button(b, d, screen, w, gc, styles, 20, 20, 120, 34);
    return b;
}

TEST(ButtonInput, InitDefaults) {
    Button b = make_button();
    EXPECT_EQ(b.base.kind, "GtkButton");
    EXPECT_EQ(b.base.text, "Button");
    EXPECT_FALSE(b.pressed);
    EXPECT_EQ(b.command_id, 0);
    EXPECT_FALSE(b.on_click);
    EXPECT_EQ(b.disabled_rgb.r, 140);
}

TEST(ButtonInput, PressReleaseCycle) {
    enum Op { Press, Release, Disable, Hide };
    // The default values let a step that changes a flag be written as its op alone. For Press and
    // Release, consumed is the expected return value; Disable and Hide do not read it.
    struct Step {
        Op op;
        int x = 0, y = 0, button = 1;
        bool consumed = false;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool pressed_after;
        int fired;
    };
    // Both corner points count as inside, so a press at (20, 20) and a release at (140, 54) make a
    // click. A release that cancels is still consumed, because it ends a press this button had
    // accepted; a release without such a press is not.
    const Case cases[] = {
        {"click inside", {{Press, 60, 30, 1, true}, {Release, 60, 30, 1, true}}, false, 1},
        {"click on the far edges", {{Press, 20, 20, 1, true}, {Release, 140, 54, 1, true}}, false, 1},
        {"release outside cancels", {{Press, 60, 30, 1, true}, {Release, 300, 30, 1, true}}, false, 0},
        {"press outside, release inside",
         {{Press, 300, 30, 1, false}, {Release, 60, 30, 1, false}},
         false,
         0},
        {"press with button 3", {{Press, 60, 30, 3, false}, {Release, 60, 30, 3, false}}, false, 0},
        {"release of another button keeps the press",
         {{Press, 60, 30, 1, true}, {Release, 60, 30, 2, false}},
         true,
         0},
        {"press does not fire", {{Press, 60, 30, 1, true}}, true, 0},
        {"disabled ignores the press", {{Disable}, {Press, 60, 30, 1, false}}, false, 0},
        {"disabled after the press still fires",
         {{Press, 60, 30, 1, true}, {Disable}, {Release, 60, 30, 1, true}},
         false,
         1},
        {"hidden after the press cancels",
         {{Press, 60, 30, 1, true}, {Hide}, {Release, 60, 30, 1, true}},
         false,
         0},
        {"hidden ignores the press", {{Hide}, {Press, 60, 30, 1, false}}, false, 0},
    };
    for (const Case& c : cases) {
        Button b = make_button();
        int fired = 0;
        b.on_click = [&] { ++fired; };
        for (const Step& s : c.steps) {
            switch (s.op) {
                case Press:
                    EXPECT_EQ(press(b, s.x, s.y, s.button), s.consumed) << c.name << ": press";
                    break;
                case Release:
                    EXPECT_EQ(release(b, s.x, s.y, s.button), s.consumed) << c.name << ": release";
                    break;
                case Disable:
                    // The flag is set directly, as a program might do while the mouse button is
                    // held. Disabling then leaves the pending click alive, whereas hiding drops
                    // it.
                    b.base.enabled = false;
                    break;
                case Hide:
                    b.base.visible = false;
                    break;
            }
        }
        EXPECT_EQ(b.pressed, c.pressed_after) << c.name;
        EXPECT_EQ(fired, c.fired) << c.name;
    }
}

// Focus is not cleared between the steps, so the two refused presses have to come before the
// accepted one; after it the flag would be true whatever they did.
TEST(ButtonInput, OnlyAnAcceptedPressFocuses) {
    Button b = make_button();
    b.base.enabled = false;
    press(b, 60, 30, 1);
    EXPECT_FALSE(b.base.focused);
    b.base.enabled = true;
    press(b, 60, 30, 3);
    EXPECT_FALSE(b.base.focused);
    press(b, 60, 30, 1);
    release(b, 300, 300, 1);
    EXPECT_TRUE(b.base.focused) << "a cancelled click still leaves the focus";
}

TEST(ButtonInput, FiringRecordsTheCommandBeforeTheCallback) {
    Button b = make_button();
    b.command_id = 7;
    bool seen_fired = false;
    int seen_command = 0;
    // The callback copies both fields at the moment it runs. Reading them after activate returned
    // could not tell whether they were set before or after the call.
    b.on_click = [&] {
        seen_fired = b.fired;
        seen_command = b.last_command;
    };
    activate(b);
    EXPECT_TRUE(seen_fired);
    EXPECT_EQ(seen_command, 7);

    Button plain = make_button();
    activate(plain);  // no callback: skipped silently
    EXPECT_FALSE(plain.fired);
    EXPECT_EQ(plain.last_command, 0);
}

class ButtonKeys : public Canvas {};

TEST_F(ButtonKeys, ReturnAndSpaceFireAFocusedEnabledButton) {
    struct Case {
        KeySym keysym;
        bool focused, enabled;
        bool fires;
    };
    // The keypad Enter is refused even with focus and enabled set, so it is not treated as Return.
    // The last two rows each take away one of the two conditions.
    const Case cases[] = {
        {XK_Return, true, true, true}, {XK_space, true, true, true},    {XK_KP_Enter, true, true, false},
        {XK_a, true, true, false},     {XK_Return, false, true, false}, {XK_space, true, false, false},
    };
    for (const Case& c : cases) {
        Button b = make_button();
        b.base.focused = c.focused;
        b.base.enabled = c.enabled;
        int fired = 0;
        b.on_click = [&] { ++fired; };
        // The keysym comes from a real keycode translated by XLookupString, so the test fails if
        // the server's keyboard cannot produce it.
        TypedKey k = lookup(c.keysym);
        EXPECT_EQ(key(b, k.keysym), c.fires) << c.keysym;
        EXPECT_EQ(fired, c.fires ? 1 : 0) << c.keysym;
    }
}

// Row 37 is (20 + 54) / 2, half-way down the button, so a sample there meets the vertical sides of
// the frames and not their top or bottom lines.
class ButtonPaint : public Canvas {
  protected:
    Button make() { return make_button(display, screen, window, gc, styles.get()); }
    // The rows at the vertical middle of the button, left of any caption.
    unsigned long at(int x) { return snap(0, 0, 400, 200).at(x, 37); }
};

TEST_F(ButtonPaint, PressedButtonFillsWithTheAlternateColour) {
    for (bool pressed : {false, true}) {
        Button b = make();
        // Column 80 is the middle of the button, (20 + 140) / 2, where a caption could cover the
        // fill; hence the empty text.
        b.base.text = "";
        b.pressed = pressed;
        // Wiping the window first keeps the previous pass's pixels from satisfying the checks of
        // this one.
        clear();
        paint(b);
        EXPECT_EQ(at(80), pixel(pressed ? widget_test::alt_fill_rgb : widget_test::fill_rgb)) << pressed;
        EXPECT_EQ(at(20), pixel(widget_test::outline_rgb)) << "outline on the left edge";
    }
}

TEST_F(ButtonPaint, FramesAreOnePixelLinesInTheOutlineColour) {
    struct Case {
        bool focused, inner;
        std::vector<int> outline_columns;
        std::vector<int> fill_columns;
    };
    // Counting from the left edge at 20, the inner frame adds column 21 and the focus frame column
    // 23. With both on, 20, 21 and 23 are outline while 22 and 24 stay fill, so a line two pixels
    // wide would show up in a fill column.
    const Case cases[] = {
        {false, false, {20}, {21, 22, 23, 24}},
        {true, false, {20, 23}, {21, 22, 24}},
        {false, true, {20, 21}, {22, 23, 24}},
        {true, true, {20, 21, 23}, {22, 24}},
    };
    for (const Case& c : cases) {
        Button b = make();
        b.base.text = "";
        b.base.focused = c.focused;
        b.inner_frame = c.inner;
        // An earlier widget may leave a wide line behind in the shared GC.
        XSetLineAttributes(display, gc, 2, LineSolid, CapButt, JoinMiter);
        clear();
        paint(b);
        for (int x : c.outline_columns) EXPECT_EQ(at(x), pixel(widget_test::outline_rgb)) << x;
        for (int x : c.fill_columns) EXPECT_EQ(at(x), pixel(widget_test::fill_rgb)) << x;
    }
}

TEST_F(ButtonPaint, DisabledCaptionUsesTheDisabledColour) {
    for (bool enabled : {true, false}) {
        Button b = make();
        b.base.text = "MMMM";
        b.base.enabled = enabled;
        clear();
        paint(b);
        // The grab covers columns 20 to 139 and rows 20 to 53. count takes window coordinates with
        // exclusive ends, so 140 and 54 stay within the image.
        auto s = snap(20, 20, 120, 34);
        int normal = s.count(pixel(widget_test::text_rgb), 20, 20, 140, 54);
        int disabled = s.count(pixel(b.disabled_rgb), 20, 20, 140, 54);
        // Both colours are counted in both states, so a caption drawn twice, once in each colour,
        // fails as well.
        EXPECT_EQ(normal > 0, enabled);
        EXPECT_EQ(disabled > 0, !enabled);
    }
}

TEST_F(ButtonPaint, HiddenButtonDrawsNothing) {
    Button b = make();
    b.base.visible = false;
    clear();
    paint(b);
    auto s = snap(0, 0, 400, 200);
    // The window background is a colour no widget uses, so a full count of 80000 pixels means that
    // nothing was drawn, not even an outline.
    EXPECT_EQ(s.count(pixel(widget_test::window_rgb), 0, 0, 400, 200), 400 * 200);
}

}  // namespace

namespace {

// The largest difference over the three channels, with red taken from bits 16 to 23. For pixel
// 0x787878 and the colour 225, 225, 225 each channel differs by 105, so the result is 105.
int channel_distance(unsigned long pixel, Rgb c) {
    int r = static_cast<int>((pixel >> 16) & 0xFF), g = static_cast<int>((pixel >> 8) & 0xFF),
        b = static_cast<int>(pixel & 0xFF);
    return std::max({std::abs(r - c.r), std::abs(g - c.g), std::abs(b - c.b)});
}

TEST_F(ButtonPaint, RoundedLookPaintsThePressedGradientInTheAlternateColour) {
    // TearDown switches the flat look back on, so the test need not undo this itself.
    widget_test::set_rounded(true);
    for (bool pressed : {false, true}) {
        Button b = make();
        b.base.text = "";
        b.pressed = pressed;
        clear();
        paint(b);
        unsigned long centre = at(80);
        Rgb expected = pressed ? widget_test::alt_fill_rgb : widget_test::fill_rgb;
        // A gradient does not hit the style's colour exactly at the centre. The two fills lie 105
        // apart in each channel, so a tolerance of 16 cannot take one for the other.
        EXPECT_LE(channel_distance(centre, expected), 16) << pressed << " centre " << std::hex << centre;
    }
}

}  // namespace
