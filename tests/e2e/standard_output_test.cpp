// Standard output as a desktop treats it: a reader that goes away must not take the
// window or the log's shutdown row with it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/live_app.hpp"

using namespace live_app;

namespace {

constexpr int example_x = 520, row_y = 562;  // the "Show example data" button

// The status line's pixels.
std::vector<std::uint32_t> status_pixels(Display* d, Window w) {
    std::vector<std::uint32_t> pixels;
    XImage* image = XGetImage(d, w, 20, 40, 920, 26, AllPlanes, ZPixmap);
    if (!image) return pixels;
    for (int y = 0; y < 26; ++y)
        for (int x = 0; x < 920; ++x) pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)));
    XDestroyImage(image);
    return pixels;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// taskheat | head -3: after three lines the reader goes; the window keeps working, the
// close request still ends the run with status 0 and the log with one shutdown row.
TEST(StandardOutput, ReaderThatGoesAwayLeavesTheWindowWorking) {
    std::string log = test_support::make_temp_dir() + "/run.csv";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    App app({"--logging", log, "--interval", "0.5"});
    Window window = find_window(display, app_title);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(app.wait_for_out("\n", 10.0, 3));
    app.close_out();

    // Two more samples fail to print; the process must still be there.
    sleep_seconds(2.5);
    ASSERT_TRUE(app.running()) << app.err();

    // The window answers a click: the example data stop the live samples, so the status
    // line changes once and then stays.
    std::vector<std::uint32_t> live = status_pixels(display, window);
    ASSERT_TRUE(click_at(display, window, example_x, row_y));
    std::vector<std::uint32_t> before, after;
    double deadline = now_seconds() + 10.0;
    do {
        before = status_pixels(display, window);
        sleep_seconds(1.5);
        after = status_pixels(display, window);
    } while ((before != after || after == live) && now_seconds() < deadline);
    EXPECT_TRUE(before == after);
    EXPECT_FALSE(after == live);

    send_close_request(display, window);
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(app.err(), "");
    std::vector<std::string> rows = lines_of(test_support::read_file(log));
    ASSERT_GE(rows.size(), 3u);
    int shutdowns = 0;
    for (const std::string& row : rows) shutdowns += row.find(",shutdown,") != std::string::npos;
    EXPECT_EQ(shutdowns, 1);
    EXPECT_NE(rows.back().find(",taskheat,shutdown,"), std::string::npos) << rows.back();
    XCloseDisplay(display);
}

}  // namespace
