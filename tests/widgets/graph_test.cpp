// Chart widget: range and tick arithmetic, the demonstration data, zoom and pan, keys, and
// the line, candle and crosshair pixels on the test display.
// clang-format off
// gtest before any X header: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>
// clang-format on

#include "widgets/graph.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "draw/boxes.hpp"
#include "draw/colour_cache.hpp"
#include "draw/styles.hpp"
#include "tests/draw/draw_fixture.hpp"
#include "shell/themes.hpp"

using namespace mosskit;

namespace {

constexpr std::uint32_t white = 0xFFFFFF;

// A graph that paints into an off-screen canvas with one registered style.
struct GraphFixture : ::testing::Test {
    // Members are initialised in the order of declaration, and the canvas needs the display, so
    // this one has to stay first.
    Display* display = test_support::open_test_display();
    draw_test::Canvas canvas{display, 1000, 400, white};
    StyleList styles;
    Graph graph;

    void SetUp() override {
        ASSERT_NE(display, nullptr);
        styles.display = display;
        styles.screen = DefaultScreen(display);
        // The pixmap stands in for a window, so nothing has to be mapped and no event awaited
        // before painting.
        styles.window = canvas.pixmap;
        styles.gc = canvas.gc;
        add_style(styles, "default", {225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20}, 6, 1,
                  "fixed");
        // This also fills the graph with the demonstration series, which is why tests that need
        // their own data call clear_series first. The graph spans columns 20 to 940 and leaves a
        // margin of canvas around it.
        init_graph(graph, display, styles.screen, canvas.pixmap, canvas.gc, &styles, 20, 20, 920, 220);
    }

    // The mask drops the bits above the 24 colour bits, so that the result can be compared with
    // what the canvas reads back.
    std::uint32_t pixel(Rgb c) { return alloc_colour(display, styles.screen, c) & 0xFFFFFF; }

    // One rising line of n points, like a history the monitor plots.
    void use_line(int n) {
        clear_series(graph);
        std::vector<double> v;
        // Each value equals its index, so n points give the values 0 to n - 1.
        for (int i = 0; i < n; ++i) v.push_back(i);
        add_series(graph, "line", {200, 30, 30}, v);
    }
};

TEST(GraphNumbers, FormatNumberDropsTrailingZerosAndPoint) {
    // Numbers are rounded to two decimals, and then trailing zeros and a bare point are dropped. A
    // negative number that rounds to nothing gives "0" without a sign: -0.004 becomes "0", while
    // -0.005 becomes "-0.01".
    const std::vector<std::pair<double, std::string>> cases = {
        {100.0, "100"}, {2.5, "2.5"},   {3.14159, "3.14"},   {0.0, "0"},  {0.2, "0.2"},
        {10.0, "10"},   {-3.5, "-3.5"}, {101.146, "101.15"}, {1e-3, "0"}, {1200.05, "1200.05"},
        {-1e-9, "0"},   {-0.004, "0"},  {-0.005, "-0.01"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(format_number(v), text) << v;
    EXPECT_EQ(format_number(1e300).size(), 301u);  // all digits, none cut off
}

TEST(GraphNumbers, NiceStepPicksOneTwoOrFiveTimesAPowerOfTen) {
    // These ranges hold five or six steps each: 1.0 / 0.2 is 5 and 30 / 5 is 6.
    const std::vector<std::pair<double, double>> cases = {
        {1.0, 0.2}, {6.0, 1.0}, {10.0, 2.0}, {30.0, 5.0}, {50.0, 10.0}, {600.0, 100.0}, {0.06, 0.01},
    };
    // The tolerance is relative to the step, because a power of ten such as 0.01 has no exact
    // binary form.
    for (const auto& [range, step] : cases) EXPECT_NEAR(nice_step(range), step, step * 1e-12) << range;
}

TEST(GraphNumbers, NiceStepIsNeverFinerThanTheLabelsShow) {
    // Labels carry two decimals, so a finer step would print the same label twice. By the pattern
    // of 30 giving 5, a range of 0.03 would get 0.005, but it is held at 0.01.
    for (double range : {2e-9, 1e-4, 0.005, 0.01, 0.03}) EXPECT_EQ(nice_step(range), 0.01) << range;
}

TEST(GraphNumbers, UnusableRangeGivesNoTicksInsteadOfLoopingForever) {
    EXPECT_EQ(nice_step(0.0), 0.0);
    EXPECT_EQ(nice_step(-1.0), 0.0);
    EXPECT_TRUE(tick_values(1.0, 1.0, 0.0).empty());
    // Near 1e17 neighbouring doubles are 16 apart, so adding 0.001 leaves a value unchanged and a
    // loop that waits to pass the upper end would not finish. The number of ticks is therefore
    // bounded.
    EXPECT_LE(tick_values(1e17, 1e17 + 100, 1e-3).size(), 1001u);
}

TEST_F(GraphFixture, EmptyGraphHasUnitRangeAndSixTicks) {
    clear_series(graph);
    ValueRange r = y_range(graph);
    EXPECT_EQ(r.lo, 0.0);
    EXPECT_EQ(r.hi, 1.0);
    std::vector<std::string> labels;
    // The labels are built from range to step to ticks to text. Both ends of the range get a tick,
    // and the rounding in format_number hides small errors in multiples of 0.2.
    for (double t : tick_values(r.lo, r.hi, nice_step(r.hi - r.lo))) labels.push_back(format_number(t));
    EXPECT_EQ(labels, (std::vector<std::string>{"0", "0.2", "0.4", "0.6", "0.8", "1"}));
    EXPECT_EQ(data_length(graph), 0);
}

TEST_F(GraphFixture, RangeCoversOnlyTheVisibleWindowPaddedBySixPercent) {
    clear_series(graph);
    add_series(graph, "a", {1, 2, 3}, {5, 1, 9, 4, 7, 0});
    struct Case {
        double start, count, lo, hi;
    };
    // The window from 2 with 3 points holds 9, 4 and 7, hence 4 to 9. The fractional one touches
    // indexes 1 to 3 with 1, 9 and 4, hence 1 to 9: a partly visible point counts in full.
    const std::vector<Case> cases = {
        {0, 0, 0, 9},    // all
        {2, 3, 4, 9},    // indexes 2..4
        {1.5, 2, 1, 9},  // fractional: floor 1 to ceil 3.5 = indexes 1..3
        {0, 99, 0, 9},   // a count beyond the data means all
    };
    for (const Case& c : cases) {
        graph.view_start = c.start;
        graph.view_count = c.count;
        ValueRange r = y_range(graph);
        // For the window with the values 4 to 9 the pad is 5 * 0.06 = 0.3 plus the tiny constant,
        // so the range runs from about 3.7 to 9.3.
        double pad = (c.hi - c.lo) * 0.06 + 1e-9;
        EXPECT_DOUBLE_EQ(r.lo, c.lo - pad) << c.start << "+" << c.count;
        EXPECT_DOUBLE_EQ(r.hi, c.hi + pad) << c.start << "+" << c.count;
    }
    // With the automatic range off the fixed limits come back exactly, with no padding and
    // whatever the data holds.
    graph.auto_range = false;
    graph.fixed_min = -2;
    graph.fixed_max = 3;
    EXPECT_EQ(y_range(graph).lo, -2);
    EXPECT_EQ(y_range(graph).hi, 3);
}

TEST_F(GraphFixture, RangeNarrowerThanALabelStepIsCentredOnTheValues) {
    struct Case {
        std::vector<double> values;
        double mid;
    };
    // The expected range is 0.01 wide, one step of the finest labels, with the middle of the
    // values at its centre. For 1 and 1.004 the middle is 1.002 and the range is 0.997 to 1.007.
    const std::vector<Case> cases = {
        {{0}, 0}, {{0, 0, 0}, 0}, {{4.1923, 4.1923}, 4.1923}, {{1, 1.004}, 1.002}, {{-3, -3.001}, -3.0005},
    };
    for (const Case& c : cases) {
        clear_series(graph);
        add_series(graph, "flat", {1, 2, 3}, c.values);
        ValueRange r = y_range(graph);
        EXPECT_NEAR(r.lo, c.mid - 0.005, 1e-12) << c.mid;
        EXPECT_NEAR(r.hi, c.mid + 0.005, 1e-12) << c.mid;
    }
    // Just wide enough: padded as before.
    clear_series(graph);
    // The values span less than 0.01, but with 6 percent added on both sides the range is about
    // 0.01064 wide, so the ordinary padding stands.
    add_series(graph, "wide", {1, 2, 3}, {0, 0.0095});
    EXPECT_DOUBLE_EQ(y_range(graph).lo, -(0.0095 * 0.06 + 1e-9));
}

TEST_F(GraphFixture, CandlesContributeLowsAndHighs) {
    clear_series(graph);
    Series s;
    s.kind = SeriesKind::Bars;
    // A candle lists open, high, low and close. The lowest low is 2 and the highest high 20, so
    // the span is 18 and the pad 1.08, which gives about 0.92 to 21.08. Opens and closes alone
    // would give 5 to 11.
    s.candles = {{10, 12, 8, 11}, {11, 20, 2, 5}};
    graph.series.push_back(s);
    ValueRange r = y_range(graph);
    EXPECT_DOUBLE_EQ(r.lo, 2 - (18 * 0.06 + 1e-9));
    EXPECT_DOUBLE_EQ(r.hi, 20 + (18 * 0.06 + 1e-9));
}

TEST_F(GraphFixture, ConstructorBuildsTheDemonstration) {
    EXPECT_EQ(graph.base.kind, "XGraph");
    EXPECT_EQ(graph.base.text, "Graph");
    ASSERT_EQ(graph.series.size(), 2u);
    const Series& demo = graph.series[0];
    EXPECT_EQ(demo.name, "DEMO");
    EXPECT_EQ(demo.kind, SeriesKind::Candles);
    EXPECT_TRUE(demo.values.empty());
    ASSERT_EQ(demo.candles.size(), 48u);
    EXPECT_DOUBLE_EQ(demo.candles[0].open, 100.0);
    // The demonstration comes out the same on each run, so its values can be compared with fixed
    // numbers.
    EXPECT_DOUBLE_EQ(demo.candles[0].high, 101.14646809289833);
    EXPECT_DOUBLE_EQ(demo.candles[0].low, 99.19002655110324);
    EXPECT_DOUBLE_EQ(demo.candles[0].close, 100.78068544572282);
    EXPECT_DOUBLE_EQ(demo.candles[47].close, 111.46368480483414);
    // Each candle opens exactly where the one before closed, which is why plain equality is enough
    // here.
    for (std::size_t k = 1; k < 48; ++k) EXPECT_EQ(demo.candles[k].open, demo.candles[k - 1].close);

    const Series& ma = graph.series[1];
    EXPECT_EQ(ma.name, "MA(5)");
    EXPECT_EQ(ma.kind, SeriesKind::Line);
    EXPECT_EQ(ma.rgb.r, 230);
    EXPECT_EQ(ma.up_rgb.g, 150);
    ASSERT_EQ(ma.values.size(), 48u);
    // The average starts at the first candle, before five closes exist: its first value is that
    // candle's close alone.
    EXPECT_DOUBLE_EQ(ma.values[0], 100.78068544572282);
    EXPECT_DOUBLE_EQ(ma.values[1], 100.07419293801689);
    double sum = 0;
    // From the fifth point on the window is full; the last value is the mean of the closes 43 to
    // 47.
    for (int j = 43; j <= 47; ++j) sum += demo.candles[j].close;
    EXPECT_DOUBLE_EQ(ma.values[47], sum / 5);

    ASSERT_EQ(graph.x_labels.size(), 48u);
    EXPECT_EQ(graph.x_labels[0], "9:30");
    EXPECT_EQ(graph.x_labels[1], "10:00");
    EXPECT_EQ(graph.x_labels[2], "10:30");
    // Labels advance by half an hour from 9:30 and the hour does not wrap at midnight: 29 steps
    // are 14:30 hours, giving 24:00, and 47 steps give 33:00.
    EXPECT_EQ(graph.x_labels[29], "24:00");
    EXPECT_EQ(graph.x_labels[47], "33:00");
    EXPECT_EQ(data_length(graph), 48);
}

TEST_F(GraphFixture, ZoomKeepsTheAnchoredIndexAndLimits) {
    struct Case {
        int points;
        double start, count, factor, anchor;
        double want_start, want_count, want_visible;
    };
    // The start moves by the anchor's share of the change in count: with anchor 0.5, going from 20
    // to 16 points gives 10 + 0.5 * 4 = 12. Then the limits apply: 28 + 25 would pass the end at
    // 48, so the start falls back to 23. A count of 0 means all points, so 48 * 1.25 = 60 is held
    // at 48.
    const std::vector<Case> cases = {
        {48, 10, 20, 0.8, 0.0, 10, 16, 16},                                     // left edge stays
        {48, 10, 20, 0.8, 1.0, 14, 16, 16},                                     // right edge stays
        {48, 10, 20, 0.8, 0.5, 12, 16, 16},  {48, 0, 0, 1.25, 0.5, 0, 48, 48},  // cannot zoom out past all
        {48, 28, 20, 1.25, 0.0, 23, 25, 25},                                    // pulled back inside the data
        {48, 0, 5, 0.8, 0.5, 0, 5, 5},                                          // never below five points
        {3, 0, 0, 0.8, 1.0, 0, 5, 3},                                           // short data: all of it
    };
    for (const Case& c : cases) {
        use_line(c.points);
        graph.view_start = c.start;
        graph.view_count = c.count;
        std::vector<std::pair<double, double>> reports;
        graph.on_view_change = [&](double s, double n) { reports.emplace_back(s, n); };
        zoom(graph, c.factor, c.anchor);
        EXPECT_DOUBLE_EQ(graph.view_start, c.want_start) << c.start << " " << c.count << " " << c.anchor;
        EXPECT_DOUBLE_EQ(graph.view_count, c.want_count) << c.start << " " << c.count << " " << c.anchor;
        // One call gives one report, even where the limits leave the view as it was, as in the row
        // that starts with five points.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_DOUBLE_EQ(reports[0].first, c.want_start);
        // The report carries the number of points really visible. For three points view_count
        // becomes 5, the minimum, but the callback receives 3.
        EXPECT_DOUBLE_EQ(reports[0].second, c.want_visible);
    }
    // The callback refers to a vector that ended with the loop body, so it has to be removed
    // before the graph is used again.
    graph.on_view_change = nullptr;
    clear_series(graph);
    graph.view_count = 7;
    zoom(graph, 0.8, 0.5);  // no data: nothing happens
    EXPECT_EQ(graph.view_count, 7);
}

TEST_F(GraphFixture, WheelZoomsAboutThePointer) {
    use_line(48);
    // The plot runs from the end of the value margin to 8 pixels short of the right edge. A
    // pointer at these two columns has the anchors 0 and 1.
    const int left = graph.base.x0 + graph.axis_width;
    const int right = graph.base.x1 - 8;
    struct Case {
        int x, button;
        double want_start, want_count;
    };
    // Buttons 4 and 5 are the wheel: up turns 20 points into 16, down into 25. At the right end
    // the start moves by the whole difference, 10 + 4 = 14. A pointer in the value margin acts as
    // if it were at the plot's left edge.
    const std::vector<Case> cases = {
        {left, 4, 10, 16},
        {right, 4, 14, 16},
        {left - 30, 4, 10, 16},
        {left, 5, 10, 25},
    };
    for (const Case& c : cases) {
        graph.view_start = 10;
        graph.view_count = 20;
        EXPECT_TRUE(press(graph, c.x, 100, c.button));
        EXPECT_DOUBLE_EQ(graph.view_start, c.want_start) << c.x;
        EXPECT_DOUBLE_EQ(graph.view_count, c.want_count) << c.x;
    }
    EXPECT_TRUE(graph.base.focused);
}

TEST_F(GraphFixture, OtherButtonsFocusButAreNotConsumedAndOutsideChangesNothing) {
    // The graph begins at (20, 20), so this point lies outside it and must not even set the focus.
    EXPECT_FALSE(press(graph, 5, 5, 1));
    EXPECT_FALSE(graph.base.focused);
    // The return value and the focus are separate results: button 3 gives the graph the focus, yet
    // the press is reported as not consumed and no drag begins.
    EXPECT_FALSE(press(graph, 100, 100, 3));
    EXPECT_TRUE(graph.base.focused);
    EXPECT_FALSE(graph.dragging);
    graph.base.visible = false;
    EXPECT_FALSE(press(graph, 100, 100, 1));
}

TEST_F(GraphFixture, DragPansBySlotsWithinTheData) {
    // Plot 800 wide over 20 points: 40 pixels a slot.
    init_graph(graph, display, styles.screen, canvas.pixmap, canvas.gc, &styles, 0, 0, 56 + 8 + 800, 220);
    use_line(48);
    graph.view_count = 20;
    // The expected starts below are worked out from 40 pixels a slot, so the test stops here if
    // the layout gives another width.
    ASSERT_DOUBLE_EQ(slot_width(graph), 40.0);
    int calls = 0;
    graph.on_view_change = [&](double, double n) {
        ++calls;
        EXPECT_EQ(n, 20);
    };
    // Dragging right shows earlier points: 40 pixels are one slot, so 10 becomes 9, and -80 makes
    // it 12. 1000 pixels would give -15 and is held at 0; -10000 is held at 28, the last start
    // that leaves 20 of 48 points in view.
    const std::vector<std::pair<int, double>> moves = {{40, 9}, {-80, 12}, {1000, 0}, {-10000, 28}, {0, 10}};
    for (const auto& [dx, want] : moves) {
        graph.view_start = 10;
        ASSERT_TRUE(press(graph, 400, 100, 1));
        EXPECT_EQ(drag_to(graph, 400 + dx), want != 10) << dx;  // whether the view moved
        EXPECT_DOUBLE_EQ(graph.view_start, want) << dx;
        EXPECT_TRUE(end_drag(graph));
        // The first call ended the drag, so a second one has nothing to end and says so.
        EXPECT_FALSE(end_drag(graph));
    }
    // The five drags give five reports in all, although the last of them did not move the view.
    EXPECT_EQ(calls, 5);
    EXPECT_FALSE(drag_to(graph, 0));  // not dragging: ignored
    EXPECT_EQ(graph.view_start, 10);
}

TEST_F(GraphFixture, KeysZoomPanAndReset) {
    use_line(48);
    struct Case {
        KeySym key;
        double want_start, want_count;
    };
    // Plus and equal zoom in about the middle, 10 + 2 = 12. Minus widens 20 to 25 and moves the
    // start back by 2.5. The arrows shift the start by 2 points, and r, R and Home show all 48
    // again.
    const std::vector<Case> cases = {
        {XK_plus, 12, 16}, {XK_equal, 12, 16}, {XK_minus, 7.5, 25}, {XK_r, 0, 48},
        {XK_R, 0, 48},     {XK_Home, 0, 48},   {XK_Left, 8, 20},    {XK_Right, 12, 20},
    };
    EXPECT_FALSE(key(graph, XK_plus));  // not focused yet
    graph.base.focused = true;
    for (const Case& c : cases) {
        graph.view_start = 10;
        graph.view_count = 20;
        std::vector<std::pair<double, double>> reports;
        graph.on_view_change = [&](double s, double n) { reports.emplace_back(s, n); };
        EXPECT_TRUE(key(graph, c.key));
        EXPECT_DOUBLE_EQ(graph.view_start, c.want_start) << c.key;
        EXPECT_DOUBLE_EQ(graph.view_count, c.want_count) << c.key;
        ASSERT_EQ(reports.size(), 1u) << c.key;
        EXPECT_DOUBLE_EQ(reports[0].first, c.want_start);
        EXPECT_DOUBLE_EQ(reports[0].second, c.want_count);
    }
    graph.on_view_change = nullptr;
    graph.view_start = 0;
    EXPECT_TRUE(key(graph, XK_Left));  // consumed though nothing moves
    EXPECT_EQ(graph.view_start, 0);
    // The count is still 20 from the last case, so 28 is the furthest start, since 28 + 20 = 48.
    graph.view_start = 28;
    EXPECT_TRUE(key(graph, XK_Right));
    EXPECT_EQ(graph.view_start, 28);
    EXPECT_FALSE(key(graph, XK_a));
    graph.base.enabled = false;
    EXPECT_FALSE(key(graph, XK_r));
}

TEST_F(GraphFixture, LineIsDrawnInItsColourAtTheRightHeight) {
    clear_series(graph);
    add_series(graph, "flat", {200, 30, 30}, {0.25, 0.25});
    graph.auto_range = false;
    graph.fixed_min = 0;
    graph.fixed_max = 1;
    paint(graph);
    // axis_width is settled by painting, so the plot's rectangle is worked out after the paint.
    // The plot keeps 8 pixels free on the right, 6 above, and 6 more besides the label strip
    // below.
    const int px = graph.base.x0 + graph.axis_width;
    const int pw = graph.base.x1 - graph.base.x0 - graph.axis_width - 8;
    const int py = graph.base.y0 + 6;
    const int ph = graph.base.y1 - graph.base.y0 - graph.x_label_height - 12;
    // Rows count downwards, so the value 0.25 in the range 0 to 1 lies three quarters of the way
    // down.
    const int y = py + static_cast<int>(ph * 0.75);
    // Two points share the plot, with their centres at a quarter and three quarters of its width.
    // The middle column is therefore on the line between them, while the column at one eighth lies
    // before the first point.
    const int mid = px + pw / 2;
    const std::uint32_t red = pixel({200, 30, 30});
    EXPECT_EQ(canvas.at(mid, y), red);
    EXPECT_NE(canvas.at(mid, y - 10), red);
    EXPECT_NE(canvas.at(mid, y + 10), red);
    // Left of the first point (x(0) is half a slot in) there is no line.
    EXPECT_NE(canvas.at(px + pw / 8, y), red);
    EXPECT_EQ(canvas.at(px, py), pixel(graph.axis_rgb));  // plot frame
}

TEST_F(GraphFixture, GridAndFrameStayOnePixelWhateverLineWidthTheGcCarries) {
    clear_series(graph);
    graph.auto_range = false;  // ticks 0, 0.2, ..., 1
    XGCValues wide;
    wide.line_width = 3;  // as another widget may leave it
    // The mask names the line width alone, so the other fields of the structure, which were left
    // unset, are not read.
    XChangeGC(display, canvas.gc, GCLineWidth, &wide);
    paint(graph);
    const int px = graph.base.x0 + graph.axis_width;
    const int pw = graph.base.x1 - graph.base.x0 - graph.axis_width - 8;
    const int py = graph.base.y0 + 6;
    const int ph = graph.base.y1 - graph.base.y0 - graph.x_label_height - 12;
    const int mid = px + pw / 2;
    // The tick at 0.4 lies 0.6 of the height below the top. The rows directly above and below it
    // must be free of the grid colour, which a wider line would cover.
    const int yy = py + static_cast<int>(ph * ((1 - 0.4) / 1));
    const std::uint32_t grid = pixel(graph.grid_rgb);
    EXPECT_EQ(canvas.at(mid, yy), grid);
    EXPECT_NE(canvas.at(mid, yy - 1), grid);
    EXPECT_NE(canvas.at(mid, yy + 1), grid);
    const std::uint32_t axis = pixel(graph.axis_rgb);
    // A third of the way down lies between the ticks at 0.8 and 0.6, so no grid line crosses the
    // pixels compared here.
    EXPECT_EQ(canvas.at(px, py + ph / 3), axis);  // plot frame
    EXPECT_NE(canvas.at(px + 1, py + ph / 3), axis);
}

TEST_F(GraphFixture, SinglePointDrawsNoLineButItsLegendValue) {
    clear_series(graph);
    add_series(graph, "one", {200, 30, 30}, {0.5});
    paint(graph);
    const std::uint32_t red = pixel({200, 30, 30});
    // The legend's coloured mark is expected on this row, give or take one. Red pixels on other
    // rows would mean that a line or dot was drawn for the single value.
    const int legend_y = graph.base.y0 + 22 - 4;
    int legend = 0, elsewhere = 0;
    const std::vector<std::uint32_t> pixels = canvas.pixels();
    for (int y = 0; y < canvas.height; ++y) {
        for (int x = 0; x < canvas.width; ++x) {
            if (pixels[static_cast<std::size_t>(y * canvas.width + x)] != red) continue;
            (std::abs(y - legend_y) <= 1 ? legend : elsewhere)++;
        }
    }
    EXPECT_GT(legend, 0);
    EXPECT_EQ(elsewhere, 0);
}

TEST_F(GraphFixture, FlatCandleIsOnePixelHighInTheUpColour) {
    clear_series(graph);
    Series s;
    s.kind = SeriesKind::Candles;
    // Open and close are equal, which gives a body of no height; it must still show as one row.
    // High and low are set apart so that the wick can be checked too.
    s.candles = {{0.5, 0.9, 0.1, 0.5}};
    graph.series.push_back(s);
    graph.auto_range = false;
    paint(graph);
    const int px = graph.base.x0 + graph.axis_width;
    const int pw = graph.base.x1 - graph.base.x0 - graph.axis_width - 8;
    const int py = graph.base.y0 + 6;
    const int ph = graph.base.y1 - graph.base.y0 - graph.x_label_height - 12;
    const int xc = px + pw / 2;  // one slot the width of the plot
    const int yb = py + static_cast<int>(ph * 0.5);
    const std::uint32_t up = pixel(s.up_rgb);
    // Twenty columns left of the centre there is body but no wick, so the rows above and below
    // show how high the body is.
    EXPECT_EQ(canvas.at(xc - 20, yb), up);
    EXPECT_NE(canvas.at(xc - 20, yb - 1), up);
    EXPECT_NE(canvas.at(xc - 20, yb + 1), up);
    EXPECT_EQ(canvas.at(xc, yb - 20), up);  // wick
}

TEST_F(GraphFixture, CrosshairIsDashedAndOnlyInsideThePlot) {
    clear_series(graph);
    const int px = graph.base.x0 + graph.axis_width;
    const int py = graph.base.y0 + 6;
    const int ph = graph.base.y1 - graph.base.y0 - graph.x_label_height - 12;
    // The pointer is far enough right that the readout box, which begins 12 columns after it,
    // stays clear of the columns counted for the horizontal line.
    const int hx = px + 700, hy = py + 100;
    const std::uint32_t axis = pixel(graph.axis_rgb);
    auto count_axis = [&](bool vertical) {
        const std::vector<std::uint32_t> pixels = canvas.pixels();
        auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * canvas.width + x)]; };
        int n = 0;
        if (vertical) {
            // Counting starts one pixel inside the plot, because the frame has the same colour as
            // the crosshair.
            for (int y = py + 1; y < py + ph; ++y) n += at(hx, y) == axis;
        } else {
            for (int x = px + 1; x < px + 600; ++x) n += at(x, hy) == axis;
        }
        return n;
    };
    paint(graph);
    EXPECT_EQ(count_axis(true), 0);

    EXPECT_TRUE(hover(graph, hx, hy));  // the crosshair comes
    // hover tells whether the picture changed, so the same position a second time gives false and
    // the caller can skip a repaint.
    EXPECT_FALSE(hover(graph, hx, hy));
    paint(graph);
    int vertical = count_axis(true), horizontal = count_axis(false);
    // A solid line would fill nearly all the pixels and a missing one none; a dashed line falls
    // between a quarter and three quarters.
    EXPECT_GT(vertical, (ph - 2) / 4);
    EXPECT_LT(vertical, (ph - 2) * 3 / 4);
    EXPECT_GT(horizontal, 599 / 4);
    EXPECT_LT(horizontal, 599 * 3 / 4);
    // Readout box frame to the right of the pointer.
    EXPECT_EQ(canvas.at(hx + 12, graph.base.y0 + 20), axis);

    canvas.clear(white);
    // Going from the plot into the margin removes the crosshair, which is a change. Moving on
    // within the margin is not, even though the position differs.
    EXPECT_TRUE(hover(graph, px - 5, hy));  // over the value margin: the crosshair goes
    EXPECT_FALSE(hover(graph, px - 6, hy));
    paint(graph);
    // The pointer still counts as being over the graph; what hides the crosshair is its position
    // outside the plot.
    EXPECT_TRUE(graph.hovering);
    for (int y = py + 1; y < py + ph; y += 7) EXPECT_NE(canvas.at(px - 5, y), axis);
}

// The ink of one colour in a rectangle of the canvas as rows of '#' and '.', cut to the
// rows and columns that hold any: the same text drawn anywhere gives the same picture.
std::vector<std::string> ink(const draw_test::Canvas& canvas, std::uint32_t colour, int x0, int y0, int x1,
                             int y1) {
    const std::vector<std::uint32_t> pixels = canvas.pixels();
    auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * canvas.width + x)] == colour; };
    // The bounds start inverted. If no pixel matches, top stays below bottom on the canvas, the
    // loop that builds the rows does not run, and the result is empty; value_labels relies on that
    // to recognise a blank row.
    int left = x1, right = x0 - 1, top = y1, bottom = y0 - 1;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (at(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    std::vector<std::string> rows;
    for (int y = top; y <= bottom; ++y) {
        std::string row;
        for (int x = left; x <= right; ++x) row += at(x, y) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// The ink of each value label, top to bottom: one picture per run of rows with ink in the
// value margin.
std::vector<std::vector<std::string>> value_labels(const draw_test::Canvas& canvas, const Graph& graph,
                                                   std::uint32_t colour) {
    const int x0 = graph.base.x0 + 1, x1 = graph.base.x0 + graph.axis_width;
    std::vector<std::vector<std::string>> labels;
    int run_start = -1;
    // The loop goes one row past the last one examined. There any is false by the first test, so a
    // label that reaches the bottom is still closed and stored.
    for (int y = graph.base.y0 + 1; y <= graph.base.y1; ++y) {
        bool any = y < graph.base.y1 && !ink(canvas, colour, x0, y, x1, y + 1).empty();
        if (any && run_start < 0) run_start = y;
        if (!any && run_start >= 0) {
            // ink cuts the picture to its own columns as well, so the label's alignment in the
            // margin does not matter.
            labels.push_back(ink(canvas, colour, x0, run_start, x1, y));
            run_start = -1;
        }
    }
    return labels;
}

TEST_F(GraphFixture, EqualValuesShowOneValueLabel) {
    struct Case {
        std::vector<double> values;
        std::vector<std::string> labels;  // top to bottom
    };
    // The four flat or nearly flat cases before the last have a range of 0.01, in which a single
    // tick falls: for 4.1923 the range is 4.1873 to 4.1973 and the tick 4.19. The values 0 and 1
    // give a padded range with ticks 0.2 apart.
    const std::vector<Case> cases = {
        {{0}, {"0"}},  // after the first sample
        {{0, 0, 0, 0, 0}, {"0"}},
        {{4.1923, 4.1923, 4.1923}, {"4.19"}},
        {{6.6, 6.6}, {"6.6"}},
        {{1, 1.004}, {"1"}},
        {{0, 1}, {"1", "0.8", "0.6", "0.4", "0.2", "0"}},  // a wide range keeps its ticks
    };
    const XFontStruct* font = find_style(styles, "").font;
    ASSERT_NE(font, nullptr);
    const std::uint32_t text = pixel({20, 20, 20});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.labels.front() + " x" + std::to_string(c.values.size()));
        canvas.clear(white);
        clear_series(graph);
        graph.x_labels.clear();
        add_series(graph, "history", {200, 30, 30}, c.values);
        paint(graph);
        std::vector<std::vector<std::string>> shown = value_labels(canvas, graph, text);
        // The loop below indexes both lists by the same k, so unequal lengths have to end the test
        // here.
        ASSERT_EQ(shown.size(), c.labels.size());
        for (std::size_t k = 0; k < shown.size(); ++k) {
            // The expected text is drawn alone in the same font and colour. Both pictures are cut
            // to their ink, so equal pictures mean the same characters wherever the graph placed
            // them.
            draw_test::Canvas alone(display, 200, 40, white);
            XSetFont(display, alone.gc, font->fid);
            XSetForeground(display, alone.gc, text);
            XDrawString(display, alone.pixmap, alone.gc, 10, 20, c.labels[k].c_str(),
                        static_cast<int>(c.labels[k].size()));
            EXPECT_EQ(shown[k], ink(alone, text, 0, 0, 200, 40)) << c.labels[k];
        }
    }
}

TEST_F(GraphFixture, EqualValuesRunThroughTheMiddleOfThePlot) {
    clear_series(graph);
    add_series(graph, "flat", {200, 30, 30}, {4.1923, 4.1923, 4.1923});
    paint(graph);
    const int px = graph.base.x0 + graph.axis_width;
    const int pw = graph.base.x1 - graph.base.x0 - graph.axis_width - 8;
    const int py = graph.base.y0 + 6;
    const int ph = graph.base.y1 - graph.base.y0 - graph.x_label_height - 12;
    const std::uint32_t red = pixel({200, 30, 30});
    int rows = 0;
    for (int y = py; y <= py + ph; ++y) {
        if (canvas.at(px + pw / 2, y) != red) continue;
        ++rows;
        // Whole-pixel rounding may move the line by one row from the exact middle, but no further.
        EXPECT_LE(std::abs(y - (py + ph / 2)), 1) << y;
    }
    // Without this check a line that was not drawn at all would pass, as the loop would have
    // compared nothing.
    EXPECT_GT(rows, 0);
}

// Where the readout box is and what it keeps, read back from the canvas.
struct Readout {
    // The value -1 means not found. Column numbers start at 0, so the two cannot be confused.
    int left = -1, right = -1;          // the box's frame columns
    int ink_left = -1, ink_right = -1;  // text columns inside it
};

Readout read_readout(const draw_test::Canvas& canvas, const Graph& graph, std::uint32_t axis,
                     std::uint32_t text) {
    const std::vector<std::uint32_t> pixels = canvas.pixels();
    auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * canvas.width + x)]; };
    Readout r;
    // The box's top edge is the longest run of the axis colour in its row (the plot frame and
    // a dashed line cross that row in single pixels).
    const int top = graph.base.y0 + 12;
    for (int x = 0, run = 0; x < canvas.width; ++x) {
        run = at(x, top) == axis ? run + 1 : 0;
        // A run replaces the best one when it is longer, and the first one is taken at any length.
        // With a box starting at column 100, x = 100 stores 100 to 100 and x = 101 then stores 100
        // to 101, until the run ends.
        if (run > r.right - r.left + 1 || r.left < 0) {
            if (run == 0) continue;
            r.left = x - run + 1;
            r.right = x;
        }
    }
    // When no box was found the loop is skipped, and the text columns keep their -1.
    for (int x = r.left; r.left >= 0 && x <= r.right; ++x) {
        EXPECT_EQ(at(x, top + 16), axis) << "bottom edge at " << x;
        // The rows of both frame edges are left out, so just the inside of the box is searched for
        // text.
        for (int y = top + 1; y < top + 16; ++y)
            if (at(x, y) == text) {
                if (r.ink_left < 0 || x < r.ink_left) r.ink_left = x;
                r.ink_right = std::max(r.ink_right, x);
            }
    }
    return r;
}

TEST_F(GraphFixture, ReadoutBoxStaysInsideANarrowGraph) {
    struct Case {
        const char* what;
        bool demo;     // the long readout of the demonstration candles and average
        int hover_dx;  // from the plot's left edge
    };
    const std::vector<Case> cases = {
        {"long readout, pointer at the left", true, 5},
        {"long readout, pointer at the right", true, 150},
        {"short readout, pointer at the right", false, 150},
    };
    const XFontStruct* font = find_style(styles, "").font;
    ASSERT_NE(font, nullptr);
    const int char_width = text_width(font, "M");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        canvas.clear(white);
        // The graph covers columns 300 to 550 of a canvas 1000 wide, leaving blank canvas on both
        // sides where a box that spills over would be seen.
        init_graph(graph, display, styles.screen, canvas.pixmap, canvas.gc, &styles, 300, 20, 250, 220);
        if (!c.demo) {
            clear_series(graph);
            graph.x_labels.clear();
        }
        paint(graph);  // sets axis_width
        const int px = graph.base.x0 + graph.axis_width;
        const int pw = graph.base.x1 - graph.base.x0 - graph.axis_width - 8;
        // The pointer's column depends on axis_width, hence the paint before it. The canvas is
        // then wiped and painted again to show the readout.
        hover(graph, px + c.hover_dx, graph.base.y0 + 60);
        canvas.clear(white);
        paint(graph);
        const std::vector<std::uint32_t> pixels = canvas.pixels();
        int outside = 0;
        for (int y = 0; y < canvas.height; ++y)
            for (int x = 0; x < canvas.width; ++x)
                if (x < graph.base.x0 || x > graph.base.x1)  // the outline reaches x1
                    outside += pixels[static_cast<std::size_t>(y * canvas.width + x)] != white;
        EXPECT_EQ(outside, 0);

        Readout r = read_readout(canvas, graph, pixel(graph.axis_rgb), pixel({20, 20, 20}));
        // This also catches a box that was not found, whose left edge would be -1.
        ASSERT_GE(r.left, graph.base.x0 + 1);
        EXPECT_LE(r.right, px + pw - 2);
        EXPECT_GT(r.ink_left, r.left);
        EXPECT_LT(r.ink_right, r.right);
        // In all three cases there is too little room to the right of the pointer, so the box ends
        // 2 columns before the plot's right edge.
        EXPECT_EQ(r.right, px + pw - 2);  // pushed left to end inside the plot
        if (c.demo) {
            // Too long for the graph: cut to the characters that fit, so less than one more
            // character's room is left on the left.
            EXPECT_LT(r.left, graph.base.x0 + 1 + char_width);
        } else {
            // The short readout fits whole, so more than one character's room must remain on its
            // left; otherwise it was stretched or moved too far.
            EXPECT_GT(r.left, graph.base.x0 + 1 + char_width);
        }
    }
}

TEST_F(GraphFixture, LeaveForgetsThePointerAndSaysWhetherACrosshairWent) {
    clear_series(graph);
    paint(graph);
    const int px = graph.base.x0 + graph.axis_width;
    const int py = graph.base.y0 + 6;
    const int ph = graph.base.y1 - graph.base.y0 - graph.x_label_height - 12;
    const std::uint32_t axis = pixel(graph.axis_rgb);
    // Each call wipes the canvas and paints afresh, so the count reflects the graph's present
    // state and not an earlier crosshair. The column is the one used by the cases that point at px
    // + 300.
    auto crosshair_pixels = [&] {
        canvas.clear(white);
        paint(graph);
        int n = 0;
        for (int y = py + 1; y < py + ph; ++y) n += canvas.at(px + 300, y) == axis;
        return n;
    };
    struct Case {
        int x, y;
        bool shown;
    };
    // One position lies inside the plot, one in the value margin and one below the plot. The last
    // has the column of the first, so the row must be tested too.
    for (Case c : {Case{px + 300, py + 100, true}, Case{px - 5, py + 100, false},
                   Case{px + 300, py + ph + 5, false}}) {
        hover(graph, c.x, c.y);
        EXPECT_EQ(crosshair_shown(graph), c.shown) << c.x << "," << c.y;
        EXPECT_EQ(crosshair_pixels() > 0, c.shown) << c.x << "," << c.y;
        // leave reports whether a crosshair has to be wiped, not whether the pointer had been over
        // the graph: from the margin it returns false but still clears hovering.
        EXPECT_EQ(leave(graph), c.shown) << c.x << "," << c.y;
        EXPECT_FALSE(graph.hovering);
        EXPECT_FALSE(crosshair_shown(graph));
        EXPECT_EQ(crosshair_pixels(), 0);
        EXPECT_FALSE(leave(graph));  // nothing left to clear
    }
}

TEST_F(GraphFixture, RoundedPanelReplacesTheOwnOutline) {
    const std::uint32_t outline = pixel({60, 60, 60});
    paint(graph);
    EXPECT_EQ(canvas.at(graph.base.x0, graph.base.y0), outline);

    canvas.clear(white);
    rounded_style().rounded = true;
    paint(graph);
    // The look is shared by the whole program, so it is set back right after the paint, before the
    // checks and for the tests that follow.
    rounded_style().rounded = false;
    EXPECT_FALSE(panel_antialiased());  // read and cleared by the paint
    // The flat look puts an outline pixel exactly in this corner. Rounded corners leave it out, so
    // finding that colour here would mean the square outline was still drawn.
    EXPECT_NE(canvas.at(graph.base.x0, graph.base.y0), outline);
    EXPECT_NE(canvas.at(graph.base.x0 + 1, graph.base.y0 + 1), outline);
}

}  // namespace
