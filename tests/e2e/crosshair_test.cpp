// The chart's crosshair in the running program: it follows the pointer over the chart and
// goes, readout and all, as soon as the pointer leaves the window.
#include <gtest/gtest.h>

#include "tests/e2e/live_app.hpp"

#include <cstdint>
#include <string>
#include <vector>

using namespace live_app;

namespace {

using test_support::Connection;

// The chart's bounds, a point over its plot, and the plot rows there (window coordinates).
constexpr int chart_x0 = 20, chart_y0 = 70, chart_width = 920, chart_height = 220;
constexpr int over_x = 480, over_y = 180;
constexpr int plot_top = chart_y0 + 6, plot_bottom = chart_y0 + chart_height - 20 - 6;
constexpr int example_x = 520, example_y = 562;  // the "Show example data" button

std::vector<std::uint32_t> chart_pixels(Display* d, Window w) {
    std::vector<std::uint32_t> out;
    XImage* image = XGetImage(d, w, chart_x0, chart_y0, chart_width, chart_height, AllPlanes, ZPixmap);
    if (!image) return out;
    for (int y = 0; y < chart_height; ++y)
        for (int x = 0; x < chart_width; ++x)
            out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
    XDestroyImage(image);
    return out;
}

// Waits (up to a few seconds) until the chart shows what `wanted` says; returns its pixels.
template <typename Wanted>
std::vector<std::uint32_t> chart_when(Display* d, Window w, Wanted wanted) {
    std::vector<std::uint32_t> now = chart_pixels(d, w);
    double deadline = now_seconds() + test_support::with_slack(3.0);
    while (!wanted(now) && now_seconds() < deadline) {
        sleep_seconds(0.05);
        now = chart_pixels(d, w);
    }
    return now;
}

// The chart once two looks a moment apart agree: every frame that was due is shown.
std::vector<std::uint32_t> still_chart(Display* d, Window w) {
    std::vector<std::uint32_t> last = chart_pixels(d, w);
    double deadline = now_seconds() + test_support::with_slack(3.0);
    for (;;) {
        sleep_seconds(0.15);
        std::vector<std::uint32_t> now = chart_pixels(d, w);
        if (now == last || now_seconds() > deadline) return now;
        last = now;
    }
}

// Pixels of the crosshair's colour in the plot column under the pointer: the dashed
// vertical line (the built-in muted colour, without a theme).
int dashes_under_pointer(const std::vector<std::uint32_t>& chart) {
    int n = 0;
    for (int y = plot_top + 1; y < plot_bottom; ++y)
        n += chart[static_cast<std::size_t>((y - chart_y0) * chart_width + (over_x - chart_x0))] ==
             rgb(150, 150, 150);
    return n;
}

// Window coordinates to root coordinates.
std::pair<int, int> on_root(Display* d, Window w, int x, int y) {
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    return {rx, ry};
}

}  // namespace

TEST(Crosshair, GoesWhenThePointerLeavesTheWindowAndComesBackWithIt) {
    Connection c;
    ASSERT_NE(c.display, nullptr);
    ASSERT_TRUE(xdotool({"mousemove", "1270", "1010"}));  // outside the window
    App app({}, {}, {"MOSSKIT_THEME", "MOSSKIT_RENDER_MODE", "MOSSKIT_NO_CACHE", "MOSSKIT_ROUNDED"});
    Window w = find_window(c.display, app_title);
    ASSERT_NE(w, 0u) << app.err();
    ASSERT_TRUE(app.wait_for_out("--- sample 1: ")) << app.err();
    // The example data: a still chart, no sampling that could change it meanwhile. Its frame
    // comes after its closing line, and shows another chart than the live one.
    const std::vector<std::uint32_t> live = chart_pixels(c.display, w);
    ASSERT_TRUE(click_at(c.display, w, example_x, example_y));
    ASSERT_TRUE(app.wait_for_out("example: ok")) << app.out();
    ASSERT_TRUE(xdotool({"mousemove", "1270", "1010"}));
    chart_when(c.display, w, [&](const std::vector<std::uint32_t>& now) { return now != live; });
    std::vector<std::uint32_t> plain = still_chart(c.display, w);
    ASSERT_EQ(dashes_under_pointer(plain), 0);

    auto [top_x, top_y] = on_root(c.display, w, over_x, 0);
    struct Exit {
        const char* what;
        std::vector<std::string> move;
    };
    const std::vector<Exit> exits = {
        {"far off the window", {"mousemove", "1270", "1010"}},
        {"just over the top edge", {"mousemove", std::to_string(top_x), std::to_string(top_y - 3)}},
    };
    for (const Exit& exit : exits) {
        SCOPED_TRACE(exit.what);
        ASSERT_TRUE(move_to(c.display, w, over_x, over_y));
        std::vector<std::uint32_t> over = chart_when(c.display, w, [](const std::vector<std::uint32_t>& now) {
            return dashes_under_pointer(now) > 0;
        });
        EXPECT_GT(dashes_under_pointer(over), 0) << "no crosshair under the pointer";
        EXPECT_NE(over, plain);

        ASSERT_TRUE(xdotool(exit.move));
        std::vector<std::uint32_t> after =
            chart_when(c.display, w, [&](const std::vector<std::uint32_t>& now) { return now == plain; });
        EXPECT_EQ(dashes_under_pointer(after), 0) << "the crosshair stayed";
        EXPECT_TRUE(after == plain) << "the chart differs from the one without a crosshair";
    }
    send_close_request(c.display, w);
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(app.err(), "");
}
