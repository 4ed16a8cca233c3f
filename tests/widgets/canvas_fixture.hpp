// A mapped window on the test display with the "default" style registered, plus pixel
// read-back and real key events, for the widget tests.
#pragma once

// clang-format off
// gtest before any X header: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "draw/colour_cache.hpp"
#include "draw/styles.hpp"
#include "shell/themes.hpp"
#include "tests/support/test_support.hpp"
#include "widgets/widget.hpp"

namespace widget_test {

inline constexpr mosskit::Rgb fill_rgb{225, 225, 225};
inline constexpr mosskit::Rgb alt_fill_rgb{120, 120, 120};
inline constexpr mosskit::Rgb outline_rgb{60, 60, 60};
inline constexpr mosskit::Rgb text_rgb{20, 20, 20};
inline constexpr mosskit::Rgb window_rgb{250, 0, 250};  // a colour no widget uses

// The flat look unless a test switches it on; restored after every test.
inline void set_rounded(bool on) {
    mosskit::rounded_style().rounded = on;
    unsetenv("MOSSKIT_ROUNDED");
}

// One pixel grab of a rectangle, read with XGetPixel.
class Snapshot {
  public:
    Snapshot(Display* display, Window window, int x, int y, int width, int height)
        : x_(x), y_(y), image_(XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap)) {}
    ~Snapshot() {
        if (image_) XDestroyImage(image_);
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    bool ok() const { return image_ != nullptr; }
    unsigned long at(int x, int y) const { return XGetPixel(image_, x - x_, y - y_) & 0xFFFFFF; }
    int x0() const { return x_; }
    int y0() const { return y_; }
    int width() const { return image_->width; }
    int height() const { return image_->height; }
    // How many pixels of the colour lie in the columns x0..x1-1 and rows y0..y1-1.
    int count(unsigned long pixel, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += at(x, y) == (pixel & 0xFFFFFF);
        return n;
    }

  private:
    int x_;
    int y_;
    XImage* image_;
};

// The drawing caches key on the Display pointer, and a closed connection's address could
// come back for a new one with stale fonts; one connection therefore serves every test.
inline Display* kept_display() {
    static Display* display = test_support::open_test_display();
    return display;
}

class Canvas : public ::testing::Test {
  protected:
    void SetUp() override {
        display = kept_display();
        ASSERT_NE(display, nullptr);
        screen = DefaultScreen(display);
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 400, 200, 0,
                                     BlackPixel(display, screen), pixel(window_rgb));
        XSelectInput(display, window, StructureNotifyMask);
        XMapWindow(display, window);
        for (XEvent e;;) {
            XNextEvent(display, &e);
            if (e.type == MapNotify && e.xmap.window == window) break;
        }
        gc = DefaultGC(display, screen);
        styles = std::make_unique<mosskit::StyleList>();
        styles->display = display;
        styles->window = window;
        styles->screen = screen;
        styles->gc = gc;
        mosskit::add_style(*styles, "default", fill_rgb, alt_fill_rgb, outline_rgb, text_rgb, 6, 1,
                           "-misc-fixed-medium-r-normal--13-*");
        ASSERT_EQ(styles->styles.size(), 1u) << "the test font did not load";
        font = styles->styles[0].font;
        set_rounded(false);
    }
    void TearDown() override {
        set_rounded(false);
        mosskit::set_current_theme(nullptr);
        if (display && window) XDestroyWindow(display, window);
        if (display) XSync(display, False);
    }

    unsigned long pixel(mosskit::Rgb c) { return mosskit::alloc_colour(display, DefaultScreen(display), c); }

    void clear() {
        XClearWindow(display, window);
        XSync(display, False);
    }

    Snapshot snap(int x, int y, int width, int height) {
        XSync(display, False);
        return Snapshot(display, window, x, y, width, height);
    }

    // What the key with this keysym produces through XLookupString, with the modifier state
    // that yields the keysym (plain or shifted).
    struct TypedKey {
        KeySym keysym = 0;
        char text[32] = {};
    };
    TypedKey lookup(KeySym wanted) {
        XKeyEvent event{};
        event.type = KeyPress;
        event.display = display;
        event.window = window;
        event.root = RootWindow(display, screen);
        event.same_screen = True;
        event.keycode = XKeysymToKeycode(display, wanted);
        EXPECT_NE(event.keycode, 0u) << "no key for keysym " << wanted;
        TypedKey key;
        for (unsigned int state : {0u, static_cast<unsigned int>(ShiftMask)}) {
            event.state = state;
            key = TypedKey{};
            int n = XLookupString(&event, key.text, 31, &key.keysym, nullptr);
            key.text[n > 0 ? n : 0] = '\0';
            if (key.keysym == wanted) return key;
        }
        ADD_FAILURE() << "keysym " << wanted << " not reachable with or without Shift";
        return key;
    }

    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    std::unique_ptr<mosskit::StyleList> styles;
    XFontStruct* font = nullptr;
};

}  // namespace widget_test
