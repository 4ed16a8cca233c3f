// Window capture on the test Xvfb: the PNG holds the window's pixels; failures write no file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "shell/screenshot.hpp"
#include "tests/support/test_support.hpp"

using namespace mosskit;
using test_support::make_temp_dir;
using test_support::open_test_display;

namespace {

using Bytes = std::vector<std::uint8_t>;

// As in the application: a second thread draws while the capture holds the display.
const bool threads_ready = XInitThreads() != 0;

struct Rect {
    int x, y, w, h;
    unsigned long pixel;  // 0x00RRGGBB
};

Window make_window(Display* d, int x, int y, int w, int h, unsigned long background) {
    Window win =
        XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), 0, 0, background);
    XMapWindow(d, win);
    XSync(d, False);
    return win;
}

void fill(Display* d, Window win, const Rect& r) {
    GC gc = XCreateGC(d, win, 0, nullptr);
    XSetForeground(d, gc, r.pixel);
    XFillRectangle(d, win, gc, r.x, r.y, unsigned(r.w), unsigned(r.h));
    XFreeGC(d, gc);
    XSync(d, False);
}

// What the window should show: the background with the rectangles painted over it.
Bytes expected_rgb(int w, int h, unsigned long background, const std::vector<Rect>& rects) {
    Bytes rgb(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned long p = background;
            for (const Rect& r : rects)
                if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) p = r.pixel;
            std::uint8_t* out = &rgb[(std::size_t(y) * w + x) * 3];
            out[0] = std::uint8_t(p >> 16);
            out[1] = std::uint8_t(p >> 8);
            out[2] = std::uint8_t(p);
        }
    return rgb;
}

bool capture(Display* d, Window win, const std::string& path, std::string& error) {
    XLockDisplay(d);
    bool ok = capture_window_rgb(d, win, 0, 0, path, error);
    XUnlockDisplay(d);
    return ok;
}

}  // namespace

TEST(Screenshot, PngHoldsTheWindowPixels) {
    Display* d = open_test_display();
    ASSERT_NE(d, nullptr);
    const int w = 203, h = 151;
    const unsigned long background = 0x204060;
    const std::vector<Rect> rects = {
        {0, 0, 10, 10, 0xFF0000}, {50, 20, 100, 60, 0x00FF01}, {190, 140, 13, 11, 0x0000FF}};
    Window win = make_window(d, 30, 40, w, h, background);
    for (const Rect& r : rects) fill(d, win, r);

    std::string path = make_temp_dir() + "/shots/run1/win.png";
    std::string error;
    ASSERT_TRUE(capture(d, win, path, error)) << error;
    int got_w = 0, got_h = 0;
    Bytes decoded = test_support::decode_png_rgb(path, got_w, got_h);
    EXPECT_EQ(got_w, w);
    EXPECT_EQ(got_h, h);
    EXPECT_TRUE(decoded == expected_rgb(w, h, background, rects));
    XCloseDisplay(d);
}

TEST(Screenshot, BlackUntilDrawnIsRetried) {
    ASSERT_TRUE(threads_ready);
    Display* d = open_test_display();
    ASSERT_NE(d, nullptr);
    Window win = make_window(d, 30, 40, 64, 48, 0x000000);
    // Another connection draws between the first attempt (~0.3 s) and the last (~0.9 s).
    std::thread painter([win] {
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        Display* other = XOpenDisplay(nullptr);
        fill(other, win, {0, 0, 64, 48, 0x808080});
        XCloseDisplay(other);
    });
    std::string path = make_temp_dir() + "/late.png";
    std::string error;
    bool ok = capture(d, win, path, error);
    painter.join();
    ASSERT_TRUE(ok) << error;
    int got_w = 0, got_h = 0;
    EXPECT_TRUE(test_support::decode_png_rgb(path, got_w, got_h) == expected_rgb(64, 48, 0x808080, {}));
    XCloseDisplay(d);
}

TEST(Screenshot, FailuresWriteNoFile) {
    Display* d = open_test_display();
    ASSERT_NE(d, nullptr);
    Window black = make_window(d, 30, 40, 64, 48, 0x000000);
    Window off_screen = make_window(d, DisplayWidth(d, 0) - 50, 10, 200, 100, 0xFFFFFF);
    Window unmapped = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0xFFFFFF);
    Window destroyed = make_window(d, 0, 0, 20, 20, 0xFFFFFF);
    XDestroyWindow(d, destroyed);
    XSync(d, False);

    struct Case {
        const char* name;
        Window window;
        const char* error;
    } const cases[] = {
        {"black", black, "screenshot is solid black after retries"},
        {"partly off screen", off_screen, "XGetImage failed"},
        {"unmapped", unmapped, "XGetImage failed"},
        {"destroyed", destroyed, "XGetImage failed"},
    };
    std::string dir = make_temp_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.name + ".png";
        std::string error;
        EXPECT_FALSE(capture(d, c.window, path, error));
        EXPECT_EQ(error, c.error);
        EXPECT_NE(access(path.c_str(), F_OK), 0);
    }
    // The connection is still usable after the trapped errors.
    XWindowAttributes attributes{};
    EXPECT_NE(XGetWindowAttributes(d, black, &attributes), 0);
    XCloseDisplay(d);
}

TEST(Screenshot, UnwritablePathIsReported) {
    Display* d = open_test_display();
    ASSERT_NE(d, nullptr);
    Window win = make_window(d, 30, 40, 32, 32, 0x336699);
    std::string dir = make_temp_dir();
    test_support::write_file(dir + "/plain", "x");
    std::string path = dir + "/plain/win.png";
    std::string error;
    EXPECT_FALSE(capture(d, win, path, error));
    EXPECT_EQ(error, "cannot write screenshot " + path);
    XCloseDisplay(d);
}
