// Box, panel and label drawing in the plain-Xlib and the rounded look, read back from a pixmap.
// clang-format off
// gtest before any X header: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>
// clang-format on

#include "draw/boxes.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "draw/styles.hpp"
#include "shell/themes.hpp"
#include "tests/draw/draw_fixture.hpp"

using mosskit::Rgb;
using mosskit::Style;

namespace {

constexpr std::uint32_t white = 0xFFFFFF;
// These spell as 0xRRGGBB the colours that make_style passes: Rgb{200, 40, 40} is C8 28 28, {10,
// 10, 120} is 0A 0A 78 and {20, 20, 20} is 14 14 14. Change both places together.
constexpr std::uint32_t fill_px = 0xC82828;
constexpr std::uint32_t outline_px = 0x0A0A78;
constexpr std::uint32_t text_px = 0x141414;

// The two env looks keep the rounded flag on but set MOSSKIT_ROUNDED to "off" or "0"; the tests
// expect plain drawing from both.
enum class Look { plain, rounded, rounded_env_off, rounded_env_zero };

// Gives each test a white canvas, a style of radius 6 and line width 1, and the plain look. Tests
// switch looks through use() and read pixels back with at().
class Boxes : public ::testing::Test {
  protected:
    void SetUp() override {
        display = draw_test::open_kept_display();
        ASSERT_NE(display, nullptr);
        // The list is filled in before make_style hands it to add_style.
        list.display = display;
        list.screen = DefaultScreen(display);
        list.window = RootWindow(display, list.screen);
        list.gc = DefaultGC(display, list.screen);
        style = make_style(6, 1);
        ASSERT_NE(style.font, nullptr);
        ASSERT_EQ(style.font->ascent, 11);  // the layout numbers below assume "fixed" 6x13
        ASSERT_EQ(style.font->descent, 2);
        canvas = std::make_unique<draw_test::Canvas>(display, 460, 160, white);
        use(Look::plain);
    }
    // The flag and the environment variable belong to the whole process, so a look left on here
    // would change the tests that run after it.
    void TearDown() override {
        mosskit::rounded_style().rounded = false;
        unsetenv("MOSSKIT_ROUNDED");
    }

    // The name is built from both numbers, "s6-1" for the default style, so styles of different
    // shape don't collide in the list. The result is a copy that a test may alter.
    Style make_style(int radius, int line_width) {
        const std::string name = "s" + std::to_string(radius) + "-" + std::to_string(line_width);
        mosskit::add_style(list, name, Rgb{200, 40, 40}, Rgb{90, 90, 90}, Rgb{10, 10, 120}, Rgb{20, 20, 20},
                           radius, line_width, "fixed");
        return mosskit::find_style(list, name);
    }

    // Sets the flag and the variable together and clears the variable for the other looks, so
    // nothing of the previous look remains. Tests switch several times in one process, so they
    // need the variable to be read again after each switch.
    static void use(Look look) {
        mosskit::rounded_style().rounded = look != Look::plain;
        if (look == Look::rounded_env_off)
            setenv("MOSSKIT_ROUNDED", "off", 1);
        else if (look == Look::rounded_env_zero)
            setenv("MOSSKIT_ROUNDED", "0", 1);
        else
            unsetenv("MOSSKIT_ROUNDED");
    }

    std::uint32_t at(int x, int y) const { return canvas->at(x, y); }
    Drawable target() const { return canvas->pixmap; }
    GC gc() const { return canvas->gc; }

    Display* display = nullptr;
    mosskit::StyleList list;
    Style style;
    std::unique_ptr<draw_test::Canvas> canvas;
};

TEST(BoxColours, LightenAndDarkenRoundHalvesAwayFromZero) {
    struct Case {
        Rgb in;
        double k;
        Rgb lighter, darker;
    };
    // The values fit c + (255 - c) * k and c * (1 - k). Halves tell the rounding rule apart:
    // darkening 101 by 0.5 gives 50.5, so 51, where rounding to even would give 50.
    const Case cases[] = {
        {{0, 100, 255}, 0.5, {128, 178, 255}, {0, 50, 128}},
        {{255, 101, 1}, 0.5, {255, 178, 128}, {128, 51, 1}},
        {{200, 40, 40}, 0.07, {204, 55, 55}, {186, 37, 37}},
        {{13, 17, 23}, 0.0, {13, 17, 23}, {13, 17, 23}},
    };
    for (const Case& c : cases) {
        const Rgb l = mosskit::lighten(c.in, c.k), d = mosskit::darken(c.in, c.k);
        EXPECT_EQ((std::vector<int>{l.r, l.g, l.b}),
                  (std::vector<int>{c.lighter.r, c.lighter.g, c.lighter.b}));
        EXPECT_EQ((std::vector<int>{d.r, d.g, d.b}), (std::vector<int>{c.darker.r, c.darker.g, c.darker.b}));
    }
}

TEST_F(Boxes, InsetAndButtonRadiusFollowTheLook) {
    EXPECT_EQ(mosskit::text_inset(13), 2);
    EXPECT_EQ(mosskit::button_corner_radius(100, 30, 13), 8);  // computed in either look
    use(Look::rounded);
    EXPECT_EQ(mosskit::text_inset(13), 14);
    EXPECT_EQ(mosskit::text_inset(0), 14);
    EXPECT_EQ(mosskit::text_inset(60), 36);
    EXPECT_EQ(mosskit::button_corner_radius(16, 16, 13), 8);
    // The radius is capped at half the shorter side: 10 / 2 = 5 here, while 16 / 2 just allows the
    // full 8 above and a zero width leaves 0.
    EXPECT_EQ(mosskit::button_corner_radius(40, 10, 13), 5);
    EXPECT_EQ(mosskit::button_corner_radius(0, 30, 13), 0);
    use(Look::rounded_env_off);
    EXPECT_EQ(mosskit::text_inset(13), 2);
}

TEST_F(Boxes, PlainFillRoundsCornersOnlyWhenTheBoxIsLargeEnough) {
    for (Look look : {Look::plain, Look::rounded_env_off, Look::rounded_env_zero}) {
        SCOPED_TRACE(static_cast<int>(look));
        use(look);
        // Without this, pixels left by the previous look could satisfy the checks.
        canvas->clear(white);
        mosskit::fill_box(display, target(), gc(), style, 10, 10, 110, 40);  // 100 x 30, radius 6
        EXPECT_EQ(at(10, 10), white);
        EXPECT_EQ(at(109, 39), white);
        // With radius 6 the straight part of the top edge starts at 10 + 6 = 16, and that of the
        // left edge likewise.
        EXPECT_EQ(at(16, 10), fill_px);
        EXPECT_EQ(at(10, 16), fill_px);
        EXPECT_EQ(at(60, 25), fill_px);
        EXPECT_EQ(at(110, 25), white);  // x1 itself is not filled
        // The record keeps the rectangle as it was passed in; outline_box consults it in the
        // rounded look.
        const mosskit::LastFill& last = mosskit::last_fill();
        EXPECT_EQ((std::vector<int>{last.x0, last.y0, last.x1, last.y1}),
                  (std::vector<int>{10, 10, 110, 40}));
        EXPECT_FALSE(last.antialiased);

        mosskit::fill_box(display, target(), gc(), style, 10, 60, 110, 72);  // 12 high: 2r is not below it
        EXPECT_EQ(at(10, 60), fill_px);
        EXPECT_EQ(at(109, 71), fill_px);
        EXPECT_EQ(at(109, 72), white);
    }
}

TEST_F(Boxes, StyleWithoutRgbStaysPlainInTheRoundedLook) {
    use(Look::rounded);
    // Only the copy loses its RGB values. The fill must then come from the style's pixel, with the
    // corners cut the plain way and no antialiased record.
    Style bare = style;
    bare.has_rgb = false;
    mosskit::fill_box(display, target(), gc(), bare, 10, 10, 110, 40);
    EXPECT_EQ(at(10, 10), white);
    EXPECT_EQ(at(16, 10), fill_px);
    EXPECT_FALSE(mosskit::last_fill().antialiased);
}

TEST_F(Boxes, EmptyOrInvertedRectanglesDrawNothing) {
    const auto before = canvas->pixels();
    Style square = make_style(0, 1);
    // Xlib takes sizes as unsigned numbers, so a width of 40 - 50 = -10 passed on unchecked would
    // turn into a huge rectangle. The second call has zero width, and the panel below is inverted
    // in y instead of x.
    mosskit::fill_box(display, target(), gc(), square, 50, 50, 40, 60);
    mosskit::fill_box(display, target(), gc(), square, 50, 50, 50, 60);
    mosskit::outline_box(display, target(), gc(), square, 50, 50, 40, 60);
    // The panel fallback fills with this foreground, so a stray fill would show against the white
    // canvas.
    XSetForeground(display, gc(), 0x123456);
    mosskit::draw_panel(display, target(), gc(), square, Rgb{1, 2, 3}, true, 1.0, 50, 50, 60, 40, false);
    EXPECT_EQ(canvas->pixels(), before);
}

TEST_F(Boxes, PlainOutlineFollowsCornersAndLineWidth) {
    Style square = make_style(0, 1);
    mosskit::outline_box(display, target(), gc(), square, 10, 10, 110, 40);
    EXPECT_EQ(at(10, 10), outline_px);
    EXPECT_EQ(at(110, 40), outline_px);  // outlines run along x1 and y1
    EXPECT_EQ(at(110, 10), outline_px);
    EXPECT_EQ(at(11, 11), white);

    mosskit::outline_box(display, target(), gc(), style, 10, 60, 110, 90);  // radius 6
    EXPECT_EQ(at(16, 60), outline_px);
    EXPECT_EQ(at(110, 66), outline_px);
    EXPECT_EQ(at(60, 90), outline_px);
    EXPECT_EQ(at(10, 60), white);

    Style thick = make_style(0, 3);
    mosskit::outline_box(display, target(), gc(), thick, 200, 10, 300, 40);
    EXPECT_EQ(at(250, 11), outline_px);
    EXPECT_EQ(at(250, 12), white);
}

TEST_F(Boxes, PlainBoxesAreFillThenOutline) {
    using Draw = void (*)(Display*, Drawable, GC, const Style&, int, int, int, int);
    for (Draw draw : {Draw(mosskit::draw_box), Draw(mosskit::draw_button_box)}) {
        canvas->clear(white);
        draw(display, target(), gc(), style, 10, 10, 110, 40);
        EXPECT_EQ(at(60, 25), fill_px);
        // This pixel belongs to both the fill and the outline, so its colour proves that the
        // outline is drawn second. Column 110 below lies outside the fill and can only come from
        // the outline.
        EXPECT_EQ(at(16, 10), outline_px);
        EXPECT_EQ(at(110, 25), outline_px);
        EXPECT_EQ(at(10, 10), white);
    }
}

TEST_F(Boxes, PanelFallbackFillsWithTheCallersForeground) {
    struct Case {
        Look look;
        bool gradient;
    };
    // The last case shows that the rounded look alone isn't enough: without a gradient the panel
    // still takes the fallback.
    for (const Case c :
         {Case{Look::plain, true}, Case{Look::rounded_env_off, true}, Case{Look::rounded, false}}) {
        use(c.look);
        canvas->clear(white);
        // Set to true first, so that finding false afterwards proves draw_panel wrote it.
        mosskit::set_panel_antialiased(true);
        XSetForeground(display, gc(), 0x123456);
        mosskit::draw_panel(display, target(), gc(), style, Rgb{255, 255, 255}, c.gradient, 1.0, 10, 10, 110,
                            40, true);
        // The corner is painted although the style has radius 6: the fallback is a square fill
        // that ignores both the style's fill and the white passed in.
        EXPECT_EQ(at(10, 10), 0x123456u);
        EXPECT_EQ(at(109, 39), 0x123456u);
        EXPECT_EQ(at(110, 40), white);
        EXPECT_FALSE(mosskit::panel_antialiased());
    }
}

// The label tests compare with the text drawn by hand at the expected position.
struct LabelCase {
    const char* what;
    Look look;
    int x0, y0, x1, y1;
    std::string text;
    std::string shown;
    int x, y;  // where the shown text must be drawn
};

TEST_F(Boxes, LabelIsCentredInsideItsInsets) {
    // Characters are 6 wide, so "Hi" starts at 10 + (100 - 12) / 2 = 54. "Refresh now" has 60 - 2
    // x 2 = 56 of room, which holds nine characters, dots included; the rounded inset of 14 leaves
    // 32, which holds five. The baseline lies 4 below the middle, 23 + 4 = 27, and in the inverted
    // box 35 + 4 = 39.
    const LabelCase cases[] = {
        {"centred", Look::plain, 10, 10, 110, 36, "Hi", "Hi", 54, 27},
        {"shortened", Look::plain, 10, 10, 70, 36, "Refresh now", "Refres...", 13, 27},
        {"rounded inset", Look::rounded, 10, 10, 70, 36, "abcdefgh", "ab...", 25, 27},
        {"rounded centred", Look::rounded, 10, 10, 110, 36, "Hi", "Hi", 54, 27},
        {"inverted box", Look::plain, 10, 40, 110, 30, "Hi", "Hi", 54, 39},
    };
    draw_test::Canvas expected(display, 460, 160, white);
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.what);
        use(c.look);
        canvas->clear(white);
        expected.clear(white);
        mosskit::draw_label_text(display, target(), gc(), style, c.x0, c.y0, c.x1, c.y1, c.text);
        XSetFont(display, expected.gc, style.font->fid);
        XSetForeground(display, expected.gc, text_px);
        XDrawString(display, expected.pixmap, expected.gc, c.x, c.y, c.shown.c_str(), int(c.shown.size()));
        // Comparing whole canvases also catches text that is drawn outside the expected place.
        EXPECT_EQ(canvas->pixels(), expected.pixels());
    }
}

TEST_F(Boxes, LabelWithoutFontTextOrRoomDrawsNothing) {
    const auto blank = canvas->pixels();
    Style no_font = style;
    // The font is cleared on a copy, so the two calls below still have one and fail to draw for
    // their own reasons: empty text and no room.
    no_font.font = nullptr;
    mosskit::draw_label_text(display, target(), gc(), no_font, 10, 10, 110, 36, "Hi");
    mosskit::draw_label_text(display, target(), gc(), style, 10, 10, 110, 36, "");
    mosskit::draw_label_text(display, target(), gc(), style, 10, 10, 14, 36, "Hi");  // room 4 - 2 x 2 = 0
    EXPECT_EQ(canvas->pixels(), blank);
}

// The rounded look, composited by blit_rounded.
class RoundedBoxes : public Boxes {
  protected:
    // The base must run first: it ends by choosing the plain look, which would undo this one.
    void SetUp() override {
        Boxes::SetUp();
        use(Look::rounded);
    }
};

TEST_F(RoundedBoxes, FillIsAntialiasedAndItsOutlineSkippedForThinLines) {
    mosskit::fill_box(display, target(), gc(), style, 10, 10, 110, 40);
    EXPECT_TRUE(mosskit::last_fill().antialiased);
    EXPECT_LE(draw_test::channel_distance(at(60, 25), fill_px), 10);
    EXPECT_GT(draw_test::channel_distance(at(10, 10), fill_px), 60);  // the corner is cut off
    const auto filled = canvas->pixels();
    mosskit::outline_box(display, target(), gc(), style, 10, 10, 110, 40);
    // The fill already carries its edge, so an outline of width 1 on the same rectangle adds no
    // pixel. The call still uses up the record, as the next check shows.
    EXPECT_EQ(canvas->pixels(), filled);
    EXPECT_FALSE(mosskit::last_fill().antialiased);

    // At line width 2 the outline is drawn over the antialiased fill after all.
    Style thick = make_style(6, 2);
    mosskit::fill_box(display, target(), gc(), thick, 10, 10, 110, 40);
    mosskit::outline_box(display, target(), gc(), thick, 10, 10, 110, 40);
    EXPECT_EQ(at(60, 10), outline_px);
}

TEST_F(RoundedBoxes, OutlineOfAnotherRectangleDrawsAndClearsTheRecord) {
    mosskit::fill_box(display, target(), gc(), style, 10, 10, 110, 40);
    mosskit::outline_box(display, target(), gc(), style, 10, 60, 110, 90);
    EXPECT_EQ(at(60, 60), outline_px);
    EXPECT_FALSE(mosskit::last_fill().antialiased);
    // The record is used up: a second outline of the filled box draws.
    mosskit::outline_box(display, target(), gc(), style, 10, 10, 110, 40);
    EXPECT_EQ(at(60, 10), outline_px);
}

TEST_F(RoundedBoxes, ButtonsUseTheSmallRadiusOnLargeBoxes) {
    // 400 x 100 is a large box: radius 18 for a list row, 8 for a button.
    mosskit::draw_button_box(display, target(), gc(), style, 20, 10, 420, 110);
    // The pixel is 3 in from the corner on both axes. It lies about 6.4 from the centre of a
    // corner of radius 8, so inside, but about 20.5 from that of radius 18, so outside.
    EXPECT_LE(draw_test::channel_distance(at(23, 13), fill_px), 20);
    // The button's pixels would otherwise show through the larger cut corner of the next box.
    canvas->clear(white);
    mosskit::draw_box(display, target(), gc(), style, 20, 10, 420, 110);
    EXPECT_GT(draw_test::channel_distance(at(23, 13), fill_px), 60);
    EXPECT_LE(draw_test::channel_distance(at(220, 60), fill_px), 10);
    EXPECT_NE(at(20, 60), outline_px);  // no Xlib outline on top of the image
}

TEST_F(RoundedBoxes, PanelWhiteStandsForTheStyleFill) {
    struct Case {
        bool style_fill;
        std::uint32_t centre;
    };
    // With style_fill the white argument is replaced by the style's own colour; without it the
    // panel is drawn in nearly white.
    for (const Case c : {Case{true, fill_px}, Case{false, 0xF8F8F8}}) {
        canvas->clear(0x000000);
        mosskit::set_panel_antialiased(false);
        // Neither expected centre is near this colour, so a panel that fell back to the plain fill
        // would fail the distance check.
        XSetForeground(display, gc(), 0x123456);
        mosskit::draw_panel(display, target(), gc(), style, Rgb{255, 255, 255}, true, 1.0, 10, 10, 210, 90,
                            c.style_fill);
        EXPECT_TRUE(mosskit::panel_antialiased());
        EXPECT_LE(draw_test::channel_distance(at(110, 50), c.centre), 10);
    }
}

}  // namespace
