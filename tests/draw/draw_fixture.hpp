// Shared by the drawing tests: an off-screen canvas read back pixel by pixel, a private
// multi-screen Xvfb, and a fresh copy of the test program for switches decided once.
#pragma once

// clang-format off
// gtest before any X header: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"

namespace draw_test {

// The drawing caches key on the Display pointer, so a closed connection's address could
// come back with stale entries; test connections therefore stay open until exit.
inline Display* open_kept_display(const char* name = nullptr) {
    Display* display = name ? XOpenDisplay(name) : test_support::open_test_display();
    if (!display) ADD_FAILURE() << "cannot open display " << (name ? name : "");
    return display;
}

// A 24-bit pixmap with its own GC, cleared to one colour.
struct Canvas {
    Display* display = nullptr;
    Pixmap pixmap = 0;
    GC gc = nullptr;
    int width = 0;
    int height = 0;

    Canvas(Display* d, int w, int h, std::uint32_t background) : display(d), width(w), height(h) {
        const int screen = DefaultScreen(d);
        pixmap = XCreatePixmap(d, RootWindow(d, screen), w, h, DefaultDepth(d, screen));
        gc = XCreateGC(d, pixmap, 0, nullptr);
        clear(background);
    }
    ~Canvas() {
        XFreeGC(display, gc);
        XFreePixmap(display, pixmap);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    void clear(std::uint32_t background) {
        XSetForeground(display, gc, background);
        XFillRectangle(display, pixmap, gc, 0, 0, width, height);
    }

    std::vector<std::uint32_t> pixels() const {
        XImage* image = XGetImage(display, pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
        std::vector<std::uint32_t> out;
        if (!image) return out;
        out.reserve(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) out.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
        XDestroyImage(image);
        return out;
    }

    std::uint32_t at(int x, int y) const {
        XImage* image = XGetImage(display, pixmap, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0xFFFFFFFF;
        std::uint32_t p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }
};

inline int channel_distance(std::uint32_t a, std::uint32_t b) {
    int worst = 0;
    for (int shift : {16, 8, 0}) {
        int d = std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        if (d > worst) worst = d;
    }
    return worst;
}

// Switches decided once per process (MOSSKIT_NO_CACHE) are tested in a fresh copy of the
// test program that runs only `test_name` with the environment given.
inline test_support::RunResult run_self(const std::string& test_name,
                                        const std::vector<std::pair<std::string, std::string>>& set_env,
                                        const std::vector<std::string>& unset_env = {}) {
    test_support::RunOptions options;
    options.set_env = set_env;
    options.set_env.emplace_back("DRAW_TEST_CHILD", "1");
    options.unset_env = unset_env;
    // The child tests are disabled, so that an ordinary run leaves them out.
    return test_support::run_program(
        "/proc/self/exe", {"--gtest_filter=" + test_name, "--gtest_also_run_disabled_tests"}, options);
}

inline bool is_child_run() { return std::getenv("DRAW_TEST_CHILD") != nullptr; }

}  // namespace draw_test
