// "--fullscreen" on screens too small for a border around the window: each side of the window
// is at least one pixel, and the run goes on and ends as on any screen.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/live_app.hpp"

using namespace live_app;

namespace {

TEST(TinyScreen, FullscreenWindowIsAtLeastOnePixelEachWay) {
    struct Case {
        const char* screen;
        unsigned width, height;
    } const cases[] = {
        {"1x1x24", 1, 1}, {"2x2x24", 1, 1},     {"3x3x24", 1, 1},
        {"4x5x24", 2, 3}, {"1x600x24", 1, 598}, {"800x2x24", 798, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        PrivateXvfb xvfb(c.screen);
        ASSERT_FALSE(xvfb.display_name().empty());
        test_support::Connection connection(xvfb.display_name());
        Display* d = connection.display;
        ASSERT_NE(d, nullptr);
        App app({"--fullscreen"}, {{"DISPLAY", xvfb.display_name()}});
        ASSERT_TRUE(app.started());
        Window w = find_window(d, app_title, 20.0);
        ASSERT_NE(w, 0u) << app.err();
        Geometry g = window_geometry(d, w);
        EXPECT_EQ(g.x, 0);
        EXPECT_EQ(g.y, 0);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        ASSERT_TRUE(app.wait_for_out("--- sample 1: ", 20.0)) << app.err();
        send_close_request(d, w);
        EXPECT_EQ(app.wait_exit(20.0), 0) << app.err();
        EXPECT_EQ(app.err(), "");
    }
}

}  // namespace
