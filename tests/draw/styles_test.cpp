// Styles, font loading with fallbacks, the width cache and text fitting, on Xvfb.
// clang-format off
// gtest before any X header: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>
// clang-format on

#include "draw/styles.hpp"

#include <string>
#include <vector>

#include "tests/draw/draw_fixture.hpp"

using mosskit::Rgb;
using mosskit::Style;
using mosskit::StyleList;

namespace {

// Equal channels make each packed pixel one repeated byte: 225 is 0xE1, so fill becomes 0xE1E1E1,
// while 120, 60 and 20 give 0x787878, 0x3C3C3C and 0x141414, the pixels the first test expects.
const Rgb fill{225, 225, 225}, alt{120, 120, 120}, outline{60, 60, 60}, text{20, 20, 20};

// Each test gets its own fixture object, so its style list starts empty. The width cache is not
// part of the fixture and carries over between tests in one process.
class Styles : public ::testing::Test {
  protected:
    // A failed ASSERT here makes gtest skip the test body. The null check has to come before
    // DefaultScreen and the macros after it, which read through the display pointer.
    void SetUp() override {
        display = draw_test::open_kept_display();
        ASSERT_NE(display, nullptr);
        list.display = display;
        list.screen = DefaultScreen(display);
        list.window = RootWindow(display, list.screen);
        list.gc = DefaultGC(display, list.screen);
    }
    // Colours and line width stay the same, so styles added by the tests differ in name, font and
    // radius alone.
    void add(const std::string& name, const std::string& font = "fixed", int radius = 6) {
        mosskit::add_style(list, name, fill, alt, outline, text, radius, 1, font);
    }
    Display* display = nullptr;
    StyleList list;
};

TEST_F(Styles, AddStyleAllocatesColoursAndLoadsFont) {
    add("default", "-misc-fixed-medium-r-normal--13-*", 6);
    ASSERT_EQ(list.styles.size(), 1u);
    const Style& s = list.styles[0];
    EXPECT_EQ(s.name, "default");
    EXPECT_TRUE(s.has_rgb);
    EXPECT_EQ(s.radius, 6);
    EXPECT_EQ(s.line_width, 1u);
    EXPECT_EQ(s.fill_pixel, 0xE1E1E1u);
    EXPECT_EQ(s.alt_fill_pixel, 0x787878u);
    EXPECT_EQ(s.outline_pixel, 0x3C3C3Cu);
    EXPECT_EQ(s.text_pixel, 0x141414u);
    ASSERT_NE(s.font, nullptr);
    EXPECT_EQ(mosskit::font_height(s), s.font->ascent + s.font->descent);
}

TEST_F(Styles, UnknownOrEmptyFontFallsBackToFixed) {
    // Loaded through the same cache the fallback uses, so the styles below can be compared with it
    // by pointer rather than by font properties.
    XFontStruct* fixed = mosskit::load_font(display, "fixed");
    ASSERT_NE(fixed, nullptr);
    add("a", "-no-such-font-*");
    add("b", "");
    ASSERT_EQ(list.styles.size(), 2u);
    EXPECT_EQ(list.styles[0].font, fixed);
    EXPECT_EQ(list.styles[1].font, fixed);
}

TEST_F(Styles, NoLoadableFontPrintsWhatWasTriedAndAddsNothing) {
    // A font path holding no fonts at all; this display's own font cache is still empty.
    const std::string dir = test_support::make_temp_dir();
    // The first line of fonts.dir is the number of entries; a count of 0 makes the directory a
    // valid font path element that offers no font.
    test_support::write_file(dir + "/fonts.dir", "0\n");
    int count = 0;
    // The font path belongs to the server, not to this connection, so the old one is saved and
    // must be put back for other clients and later tests.
    char** saved = XGetFontPath(display, &count);
    char* empty[] = {const_cast<char*>(dir.c_str())};
    XSetFontPath(display, empty, 1);
    struct Case {
        std::string font;
        std::string line;
    };
    const Case cases[] = {
        {"-misc-fixed-medium-r-normal--13-*",
         "Failed to load any font (tried: -misc-fixed-medium-r-normal--13-*, fixed, helvetica)\n"},
        {"", "Failed to load any font (tried: fixed, helvetica)\n"},
    };
    // The loop uses EXPECT and not ASSERT: an early return would skip the restore below. The
    // second case shows that an empty name is left out of the list of tried fonts.
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        add("lost", c.font);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    XSetFontPath(display, saved, count);
    XFreeFontPath(saved);
    EXPECT_TRUE(list.styles.empty());
    // Failures are not remembered: with the fonts back, the same names load.
    EXPECT_NE(mosskit::load_font(display, "fixed"), nullptr);
}

TEST_F(Styles, FindStyleByNameAndCurrentFallback) {
    add("default");
    add("button", "fixed", 3);
    add("button", "fixed", 9);  // a second registration does not replace the first
    ASSERT_EQ(list.styles.size(), 3u);
    // Radius 3 and not 9 proves that the search stops at the first match.
    EXPECT_EQ(mosskit::find_style(list, "button").radius, 3);

    struct Case {
        std::string name;
        int current;
        int radius;
        int current_after;
    };
    // The list holds radii 6, 3 and 9, so valid indices are 0 to 2. With current 7, "nope" yields
    // style 0 with radius 6 and rewrites current to 0, while "default" is found by name and leaves
    // the 7 in place.
    const Case cases[] = {
        {"nope", 1, 3, 1},                           // unknown name: the current style
        {"", 1, 3, 1},                               // empty name: likewise
        {"nope", 7, 6, 0},                           // out-of-range current resets to the first style
        {"", -1, 6, 0},       {"default", 7, 6, 7},  // a found name leaves current alone
        {"Default", 0, 6, 0},                        // names compare byte for byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " current=" + std::to_string(c.current));
        // Set anew for each case, because the call before may have changed it.
        list.current = c.current;
        EXPECT_EQ(mosskit::find_style(list, c.name).radius, c.radius);
        EXPECT_EQ(list.current, c.current_after);
    }
}

TEST_F(Styles, FindStyleInEmptyListGivesBlankStyle) {
    // With no styles even the reset to the first one is impossible, so neither the name nor this
    // index can lead to an element.
    list.current = 3;
    const Style s = mosskit::find_style(list, "default");
    EXPECT_FALSE(s.has_rgb);
    EXPECT_EQ(s.fill_pixel, 0u);
    EXPECT_EQ(s.text_pixel, 0u);
    EXPECT_EQ(s.radius, 0);
    EXPECT_EQ(s.line_width, 1u);
    EXPECT_EQ(s.font, nullptr);
    EXPECT_TRUE(s.name.empty());
    EXPECT_EQ(mosskit::font_height(s), 0);
}

TEST_F(Styles, LoadFontIsCachedButFailuresAreAskedAgain) {
    EXPECT_EQ(mosskit::load_font(display, ""), nullptr);
    XFontStruct* first = mosskit::load_font(display, "6x13");
    ASSERT_NE(first, nullptr);
    // NextRequest gives the serial number of the next request on the connection. If it has not
    // moved after a call, nothing was sent and the answer came from the cache; a repeated failure
    // must move it.
    unsigned long before = NextRequest(display);
    EXPECT_EQ(mosskit::load_font(display, "6x13"), first);
    EXPECT_EQ(NextRequest(display), before);
    EXPECT_EQ(mosskit::load_font(display, "-no-such-font-*"), nullptr);
    before = NextRequest(display);
    EXPECT_EQ(mosskit::load_font(display, "-no-such-font-*"), nullptr);
    EXPECT_NE(NextRequest(display), before);
    // The key includes the connection.
    Display* other = draw_test::open_kept_display();
    ASSERT_NE(other, nullptr);
    XFontStruct* there = mosskit::load_font(other, "6x13");
    EXPECT_NE(there, first);
}

TEST_F(Styles, TextWidthMeasuresAndKeepsFontsApart) {
    // Without a font each byte counts as 8 pixels, so 7 bytes make 56.
    EXPECT_EQ(mosskit::text_width(nullptr, "Refresh"), 56);
    EXPECT_EQ(mosskit::text_width(nullptr, ""), 0);
    XFontStruct* small = mosskit::load_font(display, "6x13");
    XFontStruct* large = mosskit::load_font(display, "10x20");
    ASSERT_TRUE(small && large);
    // Taken after the calls without a font and compared as a difference, so entries left by
    // earlier calls do not matter.
    const std::size_t entries = mosskit::text_width_cache_entries();
    EXPECT_EQ(mosskit::text_width(small, "Refresh"), 42);
    EXPECT_EQ(mosskit::text_width(large, "Refresh"), 70);
    EXPECT_EQ(mosskit::text_width(small, "Refresh"), 42);
    // Three measurements add two entries: the fonts have one each for the same text (7 x 6 = 42
    // and 7 x 10 = 70), and the repeat with the small font is a hit.
    EXPECT_EQ(mosskit::text_width_cache_entries(), entries + 2);
    // Bytes after a zero byte still count.
    EXPECT_EQ(mosskit::text_width(small, std::string_view("a\0b", 3)), XTextWidth(small, "a\0b", 3));
}

TEST_F(Styles, TextWidthCacheEmptiesItselfPastItsLimit) {
    XFontStruct* font = mosskit::load_font(display, "6x13");
    ASSERT_NE(font, nullptr);
    int n = 0;
    // The counter makes each text new, so each pass adds an entry until the cache stands at 8193.
    while (mosskit::text_width_cache_entries() < 8193)
        mosskit::text_width(font, "fill " + std::to_string(n++));
    EXPECT_EQ(mosskit::text_width(font, "fill 0"), 36);  // a hit does not empty it
    EXPECT_EQ(mosskit::text_width_cache_entries(), 8193u);
    // This miss finds the cache over its limit, empties it and then stores its own width, 8 x 6 =
    // 48, which leaves one entry.
    EXPECT_EQ(mosskit::text_width(font, "one more"), 48);
    EXPECT_EQ(mosskit::text_width_cache_entries(), 1u);
}

TEST_F(Styles, FitTextShortensWithEllipsis) {
    Style s;
    s.font = mosskit::load_font(display, "6x13");  // 6 pixels a character, "..." is 18
    ASSERT_NE(s.font, nullptr);
    struct Case {
        std::string text;
        int max;
        std::string shown;
    };
    // At 35 pixels the ellipsis leaves 17, room for two characters: "ab...". At 18 it fits alone.
    // Below 18 it is dropped and the text is just cut, so 17 gives "ab" and 5 gives nothing.
    const Case cases[] = {
        {"abcdef", 0, ""},      {"abcdef", -4, ""},    {"abcdef", 36, "abcdef"}, {"abcdef", 35, "ab..."},
        {"abcdef", 29, "a..."}, {"abcdef", 18, "..."}, {"abcdef", 17, "ab"},     {"abcdef", 5, ""},
        {"", 10, ""},           {"ab", 11, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.max));
        EXPECT_EQ(mosskit::fit_text(s, c.text, c.max), c.shown);
    }
    Style blank;  // no font: 8 pixels a byte, "..." is 24
    // The text needs 56 pixels; 40 less 24 leaves 16, which is two bytes.
    EXPECT_EQ(mosskit::fit_text(blank, "Refresh", 40), "Re...");
}

}  // namespace
