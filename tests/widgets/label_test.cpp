// Label line breaking, mnemonic stripping, placement, highlight and disabled colours.
// clang-format off
// gtest before any X header: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>
// clang-format on

#include "widgets/label.hpp"

#include <string>
#include <vector>

#include "draw/styles.hpp"
#include "tests/widgets/canvas_fixture.hpp"

using namespace mosskit;
using widget_test::Canvas;

namespace {

// Without a font every character is 8 pixels wide, which makes widths easy to reason about.
TEST(LabelLines, WrapAndMnemonicsWithoutAFont) {
    struct Case {
        const char* text;
        bool strip;
        bool wrap;
        int width;
        std::vector<std::string> lines;
    };
    // Wrapping fills a line while its width is at most the free width, here 60 less an inset of 2
    // on either side. In "abcdef  gh" the second space makes an empty word: "abcdef " is seven
    // characters, exactly 56 pixels, and still fits, while adding "gh" does not. A word wider than
    // the line is kept whole, and without wrap the width is ignored. "&File &menu" breaks because
    // "File menu" is 72 pixels wide.
    const Case cases[] = {
        {"Save && &Quit", true, false, 200, {"Save & Quit"}},
        {"Save && &Quit", false, false, 200, {"Save && &Quit"}},
        {"End&", true, false, 200, {"End"}},
        {"&&", true, false, 200, {"&"}},
        {"&", true, false, 200, {""}},
        {"", true, true, 200, {""}},
        {"a very long text that runs past the edge",
         true,
         false,
         60,
         {"a very long text that runs past the edge"}},
        // free width 56: five characters fit, eight do not
        {"ab cd ef gh", true, true, 60, {"ab cd", "ef gh"}},
        {"abcdefghij xy", true, true, 60, {"abcdefghij", "xy"}},
        {"xy abcdefghij", true, true, 60, {"xy", "abcdefghij"}},
        {"abcdef  gh", true, true, 60, {"abcdef ", "gh"}},
        {"ab  cd", true, true, 200, {"ab  cd"}},
        {"&File &menu", true, true, 60, {"File", "menu"}},
    };
    // The list holds no style, so the label finds no font and the 8-pixel rule applies. The
    // display is null too, so wrapping is checked without an X server.
    StyleList no_fonts;
    for (const Case& c : cases) {
        Label label;
        init_label(label, nullptr, 0, 0, nullptr, &no_fonts, 0, 0, c.width, 40);
        label.base.text = c.text;
        label.strip_mnemonics = c.strip;
        label.wrap = c.wrap;
        EXPECT_EQ(wrap_lines(label), c.lines) << '"' << c.text << "\" width " << c.width;
    }
}

TEST(LabelInit, DefaultsAndTheMutedThemeSlot) {
    Label plain;
    init_label(plain, nullptr, 0, 0, nullptr, nullptr, 1, 2, 30, 40);
    EXPECT_EQ(plain.base.kind, "GtkLabel");
    EXPECT_EQ(plain.base.text, "Label");
    // The far corner is position plus size: 1 + 30 across and 2 + 40 down.
    EXPECT_EQ(plain.base.x1, 31);
    EXPECT_EQ(plain.base.y1, 42);
    EXPECT_DOUBLE_EQ(plain.v_align, 0.5);
    EXPECT_TRUE(plain.strip_mnemonics);
    // A negative start means no highlight range, so setting the highlight flag alone draws none.
    EXPECT_EQ(plain.highlight_start, -1);
    EXPECT_EQ(plain.disabled_rgb.r, 140);

    // The theme must be set before init_label, which takes the disabled colour from it.
    set_current_theme(find_theme("github-dark"));
    Label themed;
    init_label(themed, nullptr, 0, 0, nullptr, nullptr, 0, 0, 10, 10);
    // The theme is global, so it is reset for the tests that follow. The label keeps the colour it
    // took, as the checks below read it after the reset.
    set_current_theme(nullptr);
    EXPECT_EQ(themed.disabled_rgb.r, 0x8b);
    EXPECT_EQ(themed.disabled_rgb.g, 0x94);
    EXPECT_EQ(themed.disabled_rgb.b, 0x9e);
    EXPECT_EQ(themed.highlight_rgb.r, 160) << "the highlight is not a theme colour";
}

// These tests find where text was placed from its highlight, a solid block as wide as the
// highlighted characters, instead of from glyph shapes.
class LabelPaint : public Canvas {
  protected:
    Label make(int x, int y, int w, int h, const std::string& text) {
        Label label;
        init_label(label, display, screen, window, gc, styles.get(), x, y, w, h);
        label.base.text = text;
        return label;
    }
    // Columns [first, last] of highlight pixels along one row, or {-1, -1}.
    std::pair<int, int> highlight_span(const Label& label, int row) {
        auto s = snap(0, 0, 400, 200);
        unsigned long hp = pixel(label.highlight_rgb);
        // Both ends are inclusive, and a gap between them would go unnoticed. The row passed in
        // has to be one that the highlight covers.
        int first = -1, last = -1;
        for (int x = 0; x < 400; ++x)
            if (s.at(x, row) == hp) {
                if (first < 0) first = x;
                last = x;
            }
        return {first, last};
    }
};

TEST_F(LabelPaint, OneLineIsCentredVerticallyAtFiveBelowTheTop) {
    // The rows below hold only for this font height: the line height is 13 + 2 = 15, and (26 - 15)
    // / 2 rounds down to 5.
    ASSERT_EQ(font_height(font), 13);
    Label label = make(20, 40, 200, 26, "Hello");
    label.highlight = true;
    label.highlight_start = 0;
    label.highlight_end = 5;
    clear();
    paint(label);
    // lh 15, top 40 + 5; the highlight runs from line top + 1 for lh - 2 rows
    auto s = snap(0, 0, 400, 200);
    unsigned long hp = pixel(label.highlight_rgb);
    // Column 22 is the left edge 20 plus the inset 2. The block covers rows 46 to 58, and the rows
    // on either side must stay clear.
    EXPECT_EQ(s.at(22, 46), hp);
    EXPECT_EQ(s.at(22, 58), hp);
    EXPECT_NE(s.at(22, 45), hp);
    EXPECT_NE(s.at(22, 59), hp);
}

TEST_F(LabelPaint, HorizontalAlignmentPlacesTheLineInTheFreeWidth) {
    const int x0 = 20, x1 = 220, p = 2;  // flat look: inset 2
    const int w = text_width(font, "Hello");
    struct Case {
        double h_align;
        int first;
    };
    // The alignment shares out the width left over by the text. If "Hello" were 35 pixels wide,
    // 161 would be left and the line would start at column 22, 183 or, with the half rounded down,
    // 102.
    const Case cases[] = {{0.0, x0 + p}, {1.0, x1 - p - w}, {0.5, x0 + p + (x1 - x0 - 2 * p - w) / 2}};
    for (const Case& c : cases) {
        Label label = make(x0, 40, x1 - x0, 26, "Hello");
        label.h_align = c.h_align;
        label.highlight = true;
        label.highlight_start = 0;
        label.highlight_end = 5;
        clear();
        paint(label);
        EXPECT_EQ(highlight_span(label, 46), std::make_pair(c.first, c.first + w - 1)) << c.h_align;
    }
}

TEST_F(LabelPaint, TextWiderThanTheBoxStartsAtTheInsetWhateverTheAlignment) {
    Label label = make(20, 40, 30, 26, "a text much wider than thirty pixels");
    // Right alignment would give a negative offset here and push the start of the text out of the
    // box, so the offset must stop at zero.
    label.h_align = 1.0;
    label.highlight = true;
    label.highlight_start = 0;
    label.highlight_end = 1;
    clear();
    paint(label);
    EXPECT_EQ(highlight_span(label, 46).first, 22);
}

TEST_F(LabelPaint, HighlightRangeRules) {
    struct Case {
        const char* name;
        const char* text;
        bool highlight, wrap;
        int start, end;
        int first, last;  // expected columns, -1 for none
    };
    const int cw = text_width(font, "M");
    // The range is half open and counted in characters. With 7-pixel characters, 1 to 3 covers
    // columns 29 to 42, and an end of 99 is cut to the text length 6, giving 50 to 63. Text that
    // wraps to more than one line gets no highlight.
    const Case cases[] = {
        {"off", "abcdef", false, false, 1, 3, -1, -1},
        {"middle", "abcdef", true, false, 1, 3, 22 + cw, 22 + 3 * cw - 1},
        {"clipped at the end", "abcdef", true, false, 4, 99, 22 + 4 * cw, 22 + 6 * cw - 1},
        {"start beyond the text", "abc", true, false, 4, 6, -1, -1},
        {"empty range", "abcdef", true, false, 3, 3, -1, -1},
        {"negative start", "abcdef", true, false, -1, 3, -1, -1},
        // measured on the stored text: "&" counts although it is not drawn
        {"with marker", "&abc", true, false, 0, 2, 22, 22 + 2 * cw - 1},
        {"two lines", "abc defghij klm nop", true, true, 0, 2, -1, -1},
    };
    for (const Case& c : cases) {
        Label label = make(20, 40, 80, 26, c.text);
        label.highlight = c.highlight;
        label.wrap = c.wrap;
        // Top alignment puts the first line at y 40, so row 41, read below, is the first highlight
        // row.
        label.v_align = 0.0;
        label.highlight_start = c.start;
        label.highlight_end = c.end;
        clear();
        paint(label);
        EXPECT_EQ(highlight_span(label, 41), std::make_pair(c.first, c.last)) << c.name;
    }
}

TEST_F(LabelPaint, DisabledTextUsesTheDisabledColour) {
    for (bool enabled : {true, false}) {
        Label label = make(20, 40, 200, 26, "MMMMMMMM");
        label.base.enabled = enabled;
        clear();
        paint(label);
        auto s = snap(20, 40, 200, 26);
        // snap takes a position and a size, but count takes two corners in window coordinates,
        // hence 220 and 66.
        int normal = s.count(pixel(widget_test::text_rgb), 20, 40, 220, 66);
        int disabled = s.count(pixel(label.disabled_rgb), 20, 40, 220, 66);
        EXPECT_EQ(normal > 0, enabled);
        EXPECT_EQ(disabled > 0, !enabled);
    }
}

TEST_F(LabelPaint, LinesCrossingTheBottomAndHiddenLabelsAreNotDrawn) {
    // Three wrapped lines of 15 pixels in a 35-pixel box: the third would cross y1.
    Label label = make(20, 40, 60, 35, "MMMM MMMM MMMM");
    label.wrap = true;
    label.v_align = 0.0;
    // With fewer than three lines, the empty area checked below would prove nothing.
    ASSERT_EQ(wrap_lines(label).size(), 3u);
    clear();
    paint(label);
    auto s = snap(0, 0, 400, 200);
    unsigned long ink = pixel(widget_test::text_rgb);
    EXPECT_GT(s.count(ink, 20, 40, 80, 55), 0);
    EXPECT_GT(s.count(ink, 20, 55, 80, 70), 0);
    // The third line would span 70 to 85, past the bottom at 75. It is left out whole, not cut
    // off.
    EXPECT_EQ(s.count(ink, 0, 70, 400, 200), 0);

    label.base.visible = false;
    clear();
    paint(label);
    auto hidden = snap(0, 0, 400, 200);
    EXPECT_EQ(hidden.count(ink, 0, 0, 400, 200), 0);
}

TEST_F(LabelPaint, WithoutAFontNothingIsDrawn) {
    // Display, window and gc are all valid here, so the missing font is the one reason for paint
    // to draw nothing.
    StyleList empty;
    empty.display = display;
    empty.window = window;
    empty.screen = screen;
    empty.gc = gc;
    Label label;
    init_label(label, display, screen, window, gc, &empty, 20, 40, 200, 26);
    label.base.text = "Hello";
    clear();
    paint(label);
    auto s = snap(0, 0, 400, 200);
    EXPECT_EQ(s.count(pixel(widget_test::window_rgb), 0, 0, 400, 200), 400 * 200);
}

}  // namespace
