// List view: pointer and arrow-key selection in every view style, scrolling, shortening,
// and the report's selected row and grid lines on the test display.
// clang-format off
// gtest before any X header: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>
// clang-format on

#include "widgets/list_view.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <string>
#include <vector>

#include "draw/colour_cache.hpp"
#include "draw/styles.hpp"
#include "tests/draw/draw_fixture.hpp"

using namespace mosskit;

namespace {

// Exercises the list view by calling its functions directly on a list that draws into an
// off-screen pixmap, so no window has to be mapped and no X event delivered. Each test gets a
// fresh fixture holding the six demonstration rows at 10,10 with size 300 by 204. A test sets the
// view style, scroll position and selection, calls press, key or paint, and then checks the list's
// fields, the count of selection callbacks or the pixels read back. Table-driven tests run their
// cases on one list, so each case sets the fields it depends on before acting.
constexpr std::uint32_t white = 0xFFFFFF;

// Members are initialised in the order they are declared, so display has to stay above canvas,
// whose initialiser uses it.
struct ListFixture : ::testing::Test {
    Display* display = test_support::open_test_display();
    draw_test::Canvas canvas{display, 400, 300, white};
    StyleList styles;
    ListView list;
    // Counts on_select calls, which tells a selection reported again from one not reported at all;
    // the selected index alone would look the same.
    int selections = 0;

    void SetUp() override {
        ASSERT_NE(display, nullptr);
        styles.display = display;
        styles.screen = DefaultScreen(display);
        styles.window = canvas.pixmap;
        styles.gc = canvas.gc;
        add_style(styles, "default", {225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20}, 6, 1,
                  "fixed");
        make(10, 10, 300, 204);
    }

    // Can be called again within a test to give the same list other bounds. The callback is set
    // after the initialisation, so it is in place whatever that does to the list.
    void make(int x, int y, int w, int h) {
        init_list_view(list, display, styles.screen, canvas.pixmap, canvas.gc, &styles, x, y, w, h);
        list.on_select = [this] { ++selections; };
    }

    // Each row gets two cells while the demonstration table has three columns, so painting these
    // rows also covers a row shorter than the column list. The scroll position and selection are
    // left alone; the caller sets them.
    void fill_rows(int n) {
        list.rows.clear();
        for (int i = 0; i < n; ++i) list.rows.push_back({"row" + std::to_string(i), "x"});
    }

    // Keeps the low 24 bits, so that bits above the colour cannot make a pixel read from the
    // canvas compare unequal.
    std::uint32_t pixel(Rgb c) { return alloc_colour(display, styles.screen, c) & 0xFFFFFF; }
};

// Other tests rely on this table: with six rows, index 5 is the last one the arrow keys reach, and
// a press in the seventh report slot hits nothing.
TEST_F(ListFixture, ConstructorBuildsTheDemonstrationTable) {
    EXPECT_EQ(list.base.kind, "TListView");
    EXPECT_EQ(list.base.text, "TListView");
    EXPECT_EQ(list.view_style, ViewStyle::Report);
    ASSERT_EQ(list.columns.size(), 3u);
    EXPECT_EQ(list.columns[0].name, "Name");
    EXPECT_EQ(list.columns[1].width, 70);
    EXPECT_EQ(list.columns[2].name, "Type");
    ASSERT_EQ(list.rows.size(), 6u);
    EXPECT_EQ(list.rows[1], (std::vector<std::string>{"beta.png", "340 KB", "PNG image"}));
    EXPECT_EQ(list.rows[5][0], "zeta.dat");
    add_column(list, "Extra", 40);
    EXPECT_EQ(list.columns.back().width, 40);
}

TEST_F(ListFixture, PressSelectsTheRowUnderThePointerInEveryStyle) {
    // Bounds 10,10 to 310,214; icons: 3 per line.
    struct Case {
        // The style is a plain int so that the table can also hold 4, which is none of the named
        // styles.
        int style, top_row, x, y, want;  // want -1: nothing selected
    };
    const std::vector<Case> cases = {
        {ViewStyle::Report, 0, 50, 15, -1},  // header band
        {ViewStyle::Report, 0, 50, 10 + 20 + 2 + 36 + 1, 2},
        {ViewStyle::Report, 0, 50, 10 + 20 + 2 + 6 * 18 + 1, -1},  // below the last row
        {ViewStyle::Report, 1, 50, 10 + 20 + 2 + 1, 1},
        {ViewStyle::Icons, 0, 10 + 4 + 78 + 10, 10 + 4 + 66 + 10, 4},
        {ViewStyle::Icons, 0, 10 + 4 + 2 * 78 + 10, 10 + 10, 2},
        {ViewStyle::Icons, 0, 10 + 4 + 3 * 78 + 2, 20, -1},  // right of the third column
        {ViewStyle::List, 0, 50, 10 + 2 + 3 * 20 + 5, 3},
        {ViewStyle::List, 2, 50, 10 + 2 + 5, 2},
        {ViewStyle::LargeList, 0, 50, 10 + 2 + 2 * 30 + 5, 2},
        {4, 0, 50, 10 + 2 + 3 * 20 + 5, 3},  // unknown styles hit-test as List
    };
    for (const Case& c : cases) {
        list.view_style = c.style;
        list.top_row = c.top_row;
        list.selected = -1;
        selections = 0;
        EXPECT_TRUE(press(list, c.x, c.y, 1)) << c.style << " " << c.x << "," << c.y;
        EXPECT_EQ(list.selected, c.want) << c.style << " " << c.x << "," << c.y;
        // A press inside the bounds that hits no row is still accepted, but does not call
        // on_select.
        EXPECT_EQ(selections, c.want >= 0 ? 1 : 0);
        EXPECT_EQ(list.top_row, c.top_row);
    }
}

TEST_F(ListFixture, PressBelowTheLastDrawnRowKeepsTheSelectionAndItsHighlight) {
    // Bounds 10,10 to 310,240 and 15 rows: 11 report rows fit (the last ends at 230), 11 list
    // rows (to 232), 7 large-list rows (to 222) and 3 lines of 3 icons (to 212).
    make(10, 10, 300, 230);
    // Fifteen rows put a real row behind each partly visible slot pressed below, so it is the
    // missing room, not a missing row, that keeps the selection.
    fill_rows(15);
    struct Case {
        const char* what;
        int style, top_row, selected, x, y, want;
    };
    // In the report, y 235 falls in slot (235 - 32) / 18 = 11, which would end at 248, past the
    // bottom edge at 240, so the press selects nothing new. At y 225 the slot is 10, the last that
    // fits whole. Scrolled by 4, the large list maps y 218 to slot 6 and so to row 10.
    const std::vector<Case> cases = {
        {"report, part row", ViewStyle::Report, 0, 3, 50, 235, 3},
        {"report scrolled, part row", ViewStyle::Report, 2, 5, 50, 235, 5},
        {"report, last drawn row", ViewStyle::Report, 0, 3, 50, 225, 10},
        {"list, part row", ViewStyle::List, 0, 2, 50, 236, 2},
        {"list, last drawn row", ViewStyle::List, 0, 2, 50, 228, 10},
        {"large list, part row", ViewStyle::LargeList, 0, 1, 50, 230, 1},
        {"large list scrolled, last drawn row", ViewStyle::LargeList, 4, 5, 50, 218, 10},
        {"unknown style, part row", 4, 0, 2, 50, 236, 2},
        {"icons, part line", ViewStyle::Icons, 0, 4, 30, 220, 4},
        {"icons, last drawn line", ViewStyle::Icons, 0, 4, 30, 200, 6},
    };
    const std::uint32_t selection = pixel(list.selection_rgb);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list.view_style = c.style;
        list.top_row = c.top_row;
        list.selected = c.selected;
        // Both frames start from the same white canvas; otherwise the comparison below could pick
        // up leftovers of the previous case.
        canvas.clear(white);
        paint(list);
        const std::vector<std::uint32_t> before = canvas.pixels();
        selections = 0;
        EXPECT_TRUE(press(list, c.x, c.y, 1));
        EXPECT_EQ(list.selected, c.want);
        EXPECT_EQ(selections, c.want == c.selected ? 0 : 1);
        EXPECT_EQ(list.top_row, c.top_row);
        canvas.clear(white);
        paint(list);
        const std::vector<std::uint32_t> after = canvas.pixels();
        // The selected row is one that paint draws: its highlight shows.
        EXPECT_GT(std::count(after.begin(), after.end(), selection), 0);
        if (c.want == c.selected) {
            EXPECT_TRUE(after == before) << "the frame changed";
        }
    }
}

// The point 50,60 lies on row 1 while row 0 is selected, so a press that got through would show.
// The first has the wrong button, the second lies left of the edge at 10, and the third meets a
// disabled list.
TEST_F(ListFixture, RefusedPressesChangeNothing) {
    EXPECT_FALSE(press(list, 50, 60, 3));
    EXPECT_FALSE(press(list, 5, 60, 1));
    EXPECT_FALSE(list.base.focused);
    list.base.enabled = false;
    EXPECT_FALSE(press(list, 50, 60, 1));
    EXPECT_FALSE(list.base.focused);
    EXPECT_EQ(list.selected, 0);
    EXPECT_EQ(selections, 0);
}

TEST_F(ListFixture, ArrowKeysMoveTheSelection) {
    struct Case {
        int style, from;
        KeySym key;
        int want;
    };
    // With three icons per line, Down from 4 would reach 7 and is held at the last row, 5; Up from
    // 1 would reach -2 and is held at 0.
    const std::vector<Case> cases = {
        {ViewStyle::Icons, 1, XK_Down, 4},   {ViewStyle::Icons, 4, XK_Down, 5},
        {ViewStyle::Icons, 4, XK_Up, 1},     {ViewStyle::Icons, 1, XK_Up, 0},
        {ViewStyle::Icons, 1, XK_Right, 2},  {ViewStyle::Report, 0, XK_Up, 0},
        {ViewStyle::Report, 0, XK_Left, 0},  {ViewStyle::Report, 0, XK_Down, 1},
        {ViewStyle::Report, 5, XK_Right, 5}, {ViewStyle::List, 3, XK_Up, 2},
    };
    EXPECT_FALSE(key(list, XK_Down));  // not focused
    list.base.focused = true;
    for (const Case& c : cases) {
        list.view_style = c.style;
        list.selected = c.from;
        selections = 0;
        EXPECT_TRUE(key(list, c.key));
        EXPECT_EQ(list.selected, c.want) << c.style << " " << c.from << " " << c.key;
        // An arrow key reports once even when the limit leaves the selection where it was, as with
        // Up from row 0.
        EXPECT_EQ(selections, 1);
    }
    EXPECT_FALSE(key(list, XK_Return));
    list.rows.clear();
    EXPECT_FALSE(key(list, XK_Down));
    // Still the 1 left by the last case of the loop: neither Return nor an arrow key on an empty
    // list reports a selection.
    EXPECT_EQ(selections, 1);
}

TEST_F(ListFixture, EnsureVisibleScrollsTheSelectionIntoView) {
    // Height 204: 10 report rows, 10 list rows, 6 large-list rows.
    fill_rows(30);
    struct Case {
        int style, top_row, selected, want;
    };
    // A selection below the view becomes the last visible row: 12 with ten slots gives 12 - 10 + 1
    // = 3. One above it becomes the first, so 2 with top_row 5 gives 2. Icons and the unknown
    // style keep their scroll position.
    const std::vector<Case> cases = {
        {ViewStyle::Report, 0, 12, 3},    {ViewStyle::Report, 0, 9, 0},
        {ViewStyle::Report, 5, 2, 2},     {ViewStyle::List, 0, 12, 3},
        {ViewStyle::LargeList, 0, 12, 7}, {ViewStyle::LargeList, 7, 12, 7},
        {ViewStyle::Icons, 0, 20, 0},     {4, 0, 20, 0},
    };
    for (const Case& c : cases) {
        list.view_style = c.style;
        list.top_row = c.top_row;
        list.selected = c.selected;
        ensure_visible(list);
        EXPECT_EQ(list.top_row, c.want) << c.style << " " << c.selected;
    }
    // The keys scroll through it.
    list.view_style = ViewStyle::Report;
    list.base.focused = true;
    list.top_row = 0;
    list.selected = 9;
    // Moving from row 9 to row 10 passes the last of the ten slots, so the top row becomes 10 - 10
    // + 1 = 1.
    key(list, XK_Down);
    EXPECT_EQ(list.top_row, 1);
}

TEST_F(ListFixture, ClampTopRowKeepsTheVisibleSlotsFilled) {
    // Height 204: 10 report rows, 10 list rows, 6 large-list rows.
    struct Case {
        int style, rows, top_row, want;
    };
    // The highest top row is rows minus slots: 25 - 10 = 15, so 20 comes back to 15. With 5 rows
    // that limit is -5, and zero has to win over it.
    const std::vector<Case> cases = {
        {ViewStyle::Report, 25, 15, 15},  // the last ten rows fill the slots: stays
        {ViewStyle::Report, 25, 12, 12},  {ViewStyle::Report, 25, 20, 15},
        {ViewStyle::Report, 5, 15, 0},  // fewer rows than slots: back to the top
        {ViewStyle::Report, 0, 3, 0},     {ViewStyle::Report, 12, 5, 2},
        {ViewStyle::Report, 12, -4, 0},   {ViewStyle::List, 12, 5, 2},
        {ViewStyle::LargeList, 12, 9, 6}, {ViewStyle::LargeList, 5, 2, 0},
    };
    for (const Case& c : cases) {
        fill_rows(c.rows);
        list.view_style = c.style;
        list.top_row = c.top_row;
        clamp_top_row(list);
        EXPECT_EQ(list.top_row, c.want) << c.style << " " << c.rows << " " << c.top_row;
    }
}

// At 71 pixels "alpha." plus two dots takes 64, and one more letter would need 72; the third dot
// is the text's own. At 10 pixels the two dots are returned although they need 16.
TEST(ListShorten, KeepsTheLongestPrefixThatFitsWithTwoDots) {
    struct Case {
        std::string text;
        int limit;
        std::string want;
    };
    // Without a font every character is 8 pixels wide.
    const std::vector<Case> cases = {
        {"alpha.txt", 72, "alpha.txt"},
        {"alpha.txt", 71, "alpha..."},
        {"alpha.txt", 32, "al.."},
        {"alpha.txt", 10, ".."},
        {"", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(shorten_to(nullptr, c.text, c.limit), c.want) << c.limit;
}

TEST_F(ListFixture, ShortenWithARealFontFitsTheColumn) {
    const XFontStruct* font = find_style(styles, "").font;
    ASSERT_NE(font, nullptr);
    std::string shown = shorten_to(font, "alpha.txt", 32);
    // At least one letter must remain before the dots; this also keeps the subtractions from the
    // size below from wrapping round.
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.substr(shown.size() - 2), "..");
    EXPECT_LE(text_width(font, shown), 32);
    // The shown text keeps size - 2 letters, so this takes one more. That it no longer fits proves
    // the prefix was the longest possible.
    std::string longer = std::string("alpha.txt").substr(0, shown.size() - 1) + "..";
    EXPECT_GT(text_width(font, longer), 32);
}

TEST_F(ListFixture, ReportPaintsTheSelectedRowAndGridLines) {
    list.selection_rgb = {10, 200, 10};
    list.grid_rgb = {200, 10, 200};
    list.selected = 1;
    paint(list);
    const std::uint32_t selection = pixel(list.selection_rgb);
    const std::uint32_t grid = pixel(list.grid_rgb);
    const std::uint32_t background = pixel(list.background_rgb);
    const int x = 300;  // right of every cell text
    // Gives the top of the k-th visible slot, not of row k once the list is scrolled: slot 0 is at
    // 32, slot 1 at 50. Adding 18 gives the grid line below the slot, which is also the top of the
    // next one.
    auto row_top = [](int k) { return 10 + 20 + k * 18 + 2; };
    EXPECT_EQ(canvas.at(x, row_top(0) + 5), background);
    EXPECT_EQ(canvas.at(x, row_top(1) + 5), selection);
    EXPECT_EQ(canvas.at(12, row_top(1)), selection);
    EXPECT_EQ(canvas.at(x, row_top(2) + 5), background);
    // Row 0's line lies where the selected row 1 begins and is filled over.
    for (int k = 1; k < 6; ++k) EXPECT_EQ(canvas.at(x, row_top(k) + 18), grid) << k;
    EXPECT_NE(canvas.at(x, row_top(6) + 18), grid);      // no seventh row
    EXPECT_EQ(canvas.at(10, 100), pixel({60, 60, 60}));  // outline

    // Scrolled by two: the selected row is off the top.
    canvas.clear(white);
    list.top_row = 2;
    paint(list);
    // Rows 2 to 5 now fill slots 0 to 3, so none of these may be highlighted and slot 4 has no
    // line below it.
    for (int k = 0; k < 4; ++k) EXPECT_NE(canvas.at(x, row_top(k) + 5), selection) << k;
    EXPECT_NE(canvas.at(x, row_top(4) + 18), grid);
}

TEST_F(ListFixture, NarrowColumnsAndEmptyListsDrawNoCellText) {
    const std::uint32_t text = pixel({20, 20, 20});
    // Counts exact matches of the text colour; x1 and y1 are excluded.
    auto text_pixels = [&](int x0, int x1, int y0, int y1) {
        const std::vector<std::uint32_t> pixels = canvas.pixels();
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += pixels[static_cast<std::size_t>(y * canvas.width + x)] == text;
        return n;
    };
    // The cells start at x 12, so the second column begins at 27. The widths sit on either side of
    // the limit: 15 pixels draw no text, 16 do.
    list.columns = {{"A", 15}, {"B", 16}};
    list.rows = {{"wwww", "wwww"}};
    paint(list);
    const int ry = 10 + 20 + 2;
    EXPECT_EQ(text_pixels(12, 12 + 15, ry, ry + 18), 0);
    EXPECT_GT(text_pixels(12 + 15, 12 + 31, ry, ry + 18), 0);

    canvas.clear(white);
    // The selected index stays 0 here, so paint also has to cope with a selection that names no
    // row.
    list.rows.clear();
    paint(list);
    EXPECT_EQ(text_pixels(11, 309, ry, 213), 0);
    EXPECT_GT(text_pixels(11, 309, 11, 10 + 20), 0);  // the header still shows
}

TEST_F(ListFixture, IconAndListStylesMarkTheSelection) {
    const std::uint32_t selection = pixel(list.selection_rgb);
    struct Case {
        int style, selected, x, y;  // a point inside the selected cell or row, clear of text and icon
    };
    // The icon point is two pixels inside the corner of cell 4, which begins at 92,80. The list
    // points are three pixels below the top of row 2.
    const std::vector<Case> cases = {
        {ViewStyle::Icons, 4, 10 + 4 + 78 + 2, 10 + 4 + 66 + 2},
        {ViewStyle::List, 2, 300, 10 + 2 + 2 * 20 + 3},
        {ViewStyle::LargeList, 2, 300, 10 + 2 + 2 * 30 + 3},
    };
    for (const Case& c : cases) {
        canvas.clear(white);
        list.view_style = c.style;
        list.selected = c.selected;
        paint(list);
        EXPECT_EQ(canvas.at(c.x, c.y), selection) << c.style;
        list.selected = 0;
        // Without this, the highlight of the first frame could still be on the canvas. The second
        // frame shows that the colour came from the selection and not from something drawn there
        // anyway.
        canvas.clear(white);
        paint(list);
        EXPECT_NE(canvas.at(c.x, c.y), selection) << c.style;
    }
}

}  // namespace
