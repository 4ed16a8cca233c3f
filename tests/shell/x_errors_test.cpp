#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

// Xlib after gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <thread>

#include "shell/x_errors.hpp"

using namespace mosskit;

namespace {

// An override-redirect window placed so that `off` pixels of it hang past the screen's right edge.
Window window_hanging_off_screen(Display* d, int width, int off) {
    int screen_w = DisplayWidth(d, DefaultScreen(d));
    XSetWindowAttributes a;
    a.override_redirect = True;
    a.background_pixel = 0;
    Window w = XCreateWindow(d, DefaultRootWindow(d), screen_w - width + off, 0, width, 50, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(d, w);
    XSync(d, False);
    return w;
}

XImage* trapped_get_image(Display* d, Window w, int width, bool& failed) {
    XErrorTrap trap = begin_x_error_trap(d);
    XImage* img = XGetImage(d, w, 0, 0, width, 50, AllPlanes, ZPixmap);
    failed = end_x_error_trap(trap);
    return img;
}

}  // namespace

TEST(XErrors, FailedReadOfAWindowPartlyOffScreenIsSeenAndSurvived) {
    XInitThreads();
    test_support::Connection connection;
    Display* d = connection.display;
    ASSERT_TRUE(d);
    install_x_error_handler();
    Window w = window_hanging_off_screen(d, 100, 40);
    bool failed = false;
    XImage* img = trapped_get_image(d, w, 100, failed);
    EXPECT_EQ(img, nullptr);
    EXPECT_TRUE(failed);
    // The on-screen part reads fine, and the earlier error does not leak into this trap.
    img = trapped_get_image(d, w, 60, failed);
    ASSERT_NE(img, nullptr);
    EXPECT_FALSE(failed);
    XDestroyImage(img);
}

TEST(XErrors, RequestsWithoutReplyAreSeenAfterASyncAndOthersAreIgnored) {
    test_support::Connection connection;
    Display* d = connection.display;
    ASSERT_TRUE(d);
    install_x_error_handler();
    Window bogus = DefaultRootWindow(d) + 0x7777;

    XErrorTrap trap = begin_x_error_trap(d);
    XMapWindow(d, bogus);
    XSync(d, False);
    EXPECT_TRUE(end_x_error_trap(trap));

    unsigned long ignored = ignored_x_error_count();
    XMapWindow(d, bogus);  // outside any trap
    XSync(d, False);
    EXPECT_EQ(ignored_x_error_count(), ignored + 1);

    trap = begin_x_error_trap(d);
    XSync(d, False);
    EXPECT_FALSE(end_x_error_trap(trap));
}

// The screenshot thread reads the window under XLockDisplay while the main thread draws
// without it; each trap must see its own failures only, not another thread's, trapped or not.
TEST(XErrors, TwoThreadsOnOneDisplaySeeOnlyTheirOwnFailures) {
    XInitThreads();
    test_support::Connection connection;
    Display* d = connection.display;
    ASSERT_TRUE(d);
    install_x_error_handler();
    Window w = window_hanging_off_screen(d, 100, 40);
    std::atomic<int> wrong{0};
    auto reader = [&](int width, bool lock, bool trapped) {
        for (int i = 0; i < 300; ++i) {
            if (lock) XLockDisplay(d);
            bool failed = false;
            XImage* img = trapped ? trapped_get_image(d, w, width, failed)
                                  : XGetImage(d, w, 0, 0, width, 50, AllPlanes, ZPixmap);
            if (lock) XUnlockDisplay(d);
            bool should_fail = width == 100;
            if ((img == nullptr) != should_fail || (trapped && failed != should_fail)) ++wrong;
            if (img) XDestroyImage(img);
        }
    };
    std::thread screenshot(reader, 100, true, true);
    std::thread drawing(reader, 60, false, true);
    std::thread stray(reader, 100, false, false);
    screenshot.join();
    drawing.join();
    stray.join();
    EXPECT_EQ(wrong.load(), 0);
}
