#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

// Xlib after gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <vector>

#include "draw/retained_copy.hpp"
#include "shell/app_options.hpp"
#include "shell/x_errors.hpp"

using namespace mosskit;

namespace {

constexpr int W = 200, H = 150;
constexpr std::uint32_t garbage = 0xFF00FF;

using Pixels = std::vector<std::uint32_t>;

struct Rect {
    int x, y, w, h;
};

std::uint32_t pattern_pixel(int x, int y, int seed) {
    return static_cast<std::uint32_t>((x * 7 + seed) & 0xFF) << 16 |
           static_cast<std::uint32_t>((y * 5) & 0xFF) << 8 | static_cast<std::uint32_t>((x + y) & 0xFF);
}

Pixels pattern(int w, int h, int seed = 0) {
    Pixels p(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[static_cast<std::size_t>(y) * w + x] = pattern_pixel(x, y, seed);
    return p;
}

void put_pattern(Display* d, Drawable target, int w, int h, int seed = 0) {
    Pixels p = pattern(w, h, seed);
    XImage* img = XCreateImage(d, DefaultVisual(d, 0), DefaultDepth(d, 0), ZPixmap, 0,
                               reinterpret_cast<char*>(p.data()), w, h, 32, 0);
    img->byte_order = LSBFirst;
    XPutImage(d, target, DefaultGC(d, 0), img, 0, 0, 0, 0, w, h);
    img->data = nullptr;
    XDestroyImage(img);
    XSync(d, False);
}

Pixels read_window(Display* d, Window win, int w, int h) {
    Pixels out;
    XImage* img = XGetImage(d, win, 0, 0, w, h, AllPlanes, ZPixmap);
    if (!img) return out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.push_back(static_cast<std::uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF);
    XDestroyImage(img);
    return out;
}

void paint(Pixels& p, int w, int h, Rect r, const Pixels* from, std::uint32_t colour = 0) {
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, h); ++y)
        for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, w); ++x) {
            std::size_t i = static_cast<std::size_t>(y) * w + x;
            p[i] = from ? (*from)[i] : colour;
        }
}

void scribble(Display* d, Window win, Rect r) {
    XSetForeground(d, DefaultGC(d, 0), garbage);
    XFillRectangle(d, win, DefaultGC(d, 0), r.x, r.y, r.w, r.h);
    XSync(d, False);
}

Window map_window(Display* d, int x, int y, int w, int h, std::uint32_t background) {
    XSetWindowAttributes a;
    a.override_redirect = True;
    a.background_pixel = background;
    a.event_mask = ExposureMask;
    Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapWindow(d, win);
    return win;
}

XExposeEvent next_expose(Display* d, Window win) {
    XEvent ev;
    XWindowEvent(d, win, ExposureMask, &ev);
    return ev.xexpose;
}

// A fresh copy and mode, a mapped window whose first Expose found no copy, and one finished
// frame painted off screen, as the program paints them, and kept.
struct Scene {
    Display* d = nullptr;
    Window win = 0;
    Pixmap frame = 0;
    GC gc = nullptr;

    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    // Xlib keeps a GC's record on the client until XFreeGC, even past XCloseDisplay.
    ~Scene() {
        if (!d) return;
        if (gc) XFreeGC(d, gc);
        XCloseDisplay(d);
    }

    // A new frame: the pattern painted into the frame pixmap (the window is not touched).
    void paint_frame(int seed) {
        put_pattern(d, frame, W, H, seed);
        keep_retained_copy(d, win, frame, gc, W, H);
    }
};

void start_scene(Scene& s, RenderMode mode) {
    s.d = test_support::open_test_display();
    if (!s.d) return;
    install_x_error_handler();
    retained_copy() = RetainedCopy{};
    set_current_render_mode(mode);
    s.win = map_window(s.d, 0, 0, W, H, 0);
    s.frame = XCreatePixmap(s.d, s.win, W, H, DefaultDepth(s.d, 0));
    XGCValues values{};
    values.graphics_exposures = False;
    s.gc = XCreateGC(s.d, s.frame, GCGraphicsExposures, &values);
    XExposeEvent first = next_expose(s.d, s.win);
    EXPECT_FALSE(restore_exposed(s.win, first.x, first.y, first.width, first.height));
    s.paint_frame(0);
    put_pattern(s.d, s.win, W, H);  // what the frame's copy to the window showed
}

// Whether the frame keeping sent anything at all to the server.
bool keeping_sends(Scene& s) {
    unsigned long before = NextRequest(s.d);
    keep_retained_copy(s.d, s.win, s.frame, s.gc, W, H);
    return NextRequest(s.d) != before;
}

}  // namespace

TEST(RetainedCopy, RepairsExposedAreasAsTheModeSays) {
    struct Case {
        const char* name;
        RenderMode mode;
        Rect cleared;    // cleared by the server, which then sends an Expose
        bool synthetic;  // pass `cleared` to restore_exposed directly instead
        bool want;
        bool whole;  // the whole window comes back, not just the exposed part
    } cases[] = {
        {"immediate", RenderMode::Immediate, {10, 10, 50, 50}, false, false, false},
        {"dirty", RenderMode::Dirty, {10, 10, 50, 50}, false, true, false},
        {"dirty past the right edge", RenderMode::Dirty, {180, 10, 50, 50}, true, true, false},
        {"dirty empty rectangle", RenderMode::Dirty, {10, 10, 0, 50}, true, true, true},
        {"dirty wholly outside", RenderMode::Dirty, {300, 10, 50, 50}, true, true, false},
        {"retained", RenderMode::Retained, {10, 10, 50, 50}, false, true, true},
    };
    const Rect elsewhere{120, 80, 40, 40};
    const Pixels frame = pattern(W, H);
    for (const Case& c : cases) {
        Scene s;
        start_scene(s, c.mode);
        ASSERT_TRUE(s.d);
        EXPECT_EQ(retained_copy().valid, c.mode != RenderMode::Immediate) << c.name;
        EXPECT_FALSE(keeping_sends(s)) << c.name;
        scribble(s.d, s.win, elsewhere);
        scribble(s.d, s.win, {c.cleared.x, c.cleared.y, std::max(c.cleared.w, 1), c.cleared.h});
        Rect exposed = c.cleared;
        if (!c.synthetic) {
            XClearArea(s.d, s.win, c.cleared.x, c.cleared.y, c.cleared.w, c.cleared.h, True);
            XExposeEvent e = next_expose(s.d, s.win);
            exposed = {e.x, e.y, e.width, e.height};
        }
        EXPECT_EQ(restore_exposed(s.win, exposed.x, exposed.y, exposed.w, exposed.h), c.want) << c.name;
        XSync(s.d, False);
        if (c.want) {
            Pixels want = frame;
            if (!c.whole) {
                paint(want, W, H, elsewhere, nullptr, garbage);
                paint(want, W, H, {c.cleared.x, c.cleared.y, std::max(c.cleared.w, 1), c.cleared.h}, nullptr,
                      garbage);
                paint(want, W, H, exposed, &frame);
            }
            EXPECT_EQ(read_window(s.d, s.win, W, H), want) << c.name;
        }
    }
}

// The frame is painted off screen, so a frame drawn while the window was covered is whole
// in the copy, and uncovering shows it.
TEST(RetainedCopy, RepairsAWindowUncoveredByAnotherWithTheLatestFrame) {
    struct Case {
        RenderMode mode;
        bool frame_while_covered;
    } cases[] = {{RenderMode::Dirty, false},
                 {RenderMode::Retained, false},
                 {RenderMode::Dirty, true},
                 {RenderMode::Retained, true}};
    for (const Case& c : cases) {
        Scene s;
        start_scene(s, c.mode);
        ASSERT_TRUE(s.d);
        Window cover = map_window(s.d, 50, 40, 100, 60, 0x00FF00);
        next_expose(s.d, cover);
        if (c.frame_while_covered) {
            s.paint_frame(1);
            put_pattern(s.d, s.win, W, H, 1);  // reaches only the uncovered part
        }
        XUnmapWindow(s.d, cover);
        XSync(s.d, False);
        // The uncovered area may come as several rectangles; the last one says count 0.
        bool repaired = true;
        for (;;) {
            XExposeEvent e = next_expose(s.d, s.win);
            repaired = restore_exposed(s.win, e.x, e.y, e.width, e.height) && repaired;
            if (e.count == 0) break;
        }
        EXPECT_TRUE(repaired) << static_cast<int>(c.mode);
        XSync(s.d, False);
        EXPECT_EQ(read_window(s.d, s.win, W, H), pattern(W, H, c.frame_while_covered ? 1 : 0))
            << static_cast<int>(c.mode);
    }
}

// The layout does not follow the window's size, so neither does the copy: a grown window is
// repaired from the same frame, and the rest of it keeps the window's background.
TEST(RetainedCopy, AResizedWindowIsRepairedFromTheSameFrame) {
    Scene s;
    start_scene(s, RenderMode::Retained);
    ASSERT_TRUE(s.d);
    XResizeWindow(s.d, s.win, W + 40, H + 10);
    XExposeEvent e = next_expose(s.d, s.win);
    EXPECT_TRUE(restore_exposed(s.win, e.x, e.y, e.width, e.height));
    XSync(s.d, False);
    Pixels want(static_cast<std::size_t>(W + 40) * (H + 10), 0);
    const Pixels frame = pattern(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            want[static_cast<std::size_t>(y) * (W + 40) + x] = frame[static_cast<std::size_t>(y) * W + x];
    EXPECT_EQ(read_window(s.d, s.win, W + 40, H + 10), want);
}

TEST(RetainedCopy, FramesOfAnUnmappedWindowAreShownWhenItIsMappedAgain) {
    Scene s;
    start_scene(s, RenderMode::Dirty);
    ASSERT_TRUE(s.d);
    XUnmapWindow(s.d, s.win);
    XSync(s.d, False);
    s.paint_frame(1);
    EXPECT_TRUE(retained_copy().valid);
    XMapWindow(s.d, s.win);
    XExposeEvent e = next_expose(s.d, s.win);
    EXPECT_TRUE(restore_exposed(s.win, e.x, e.y, e.width, e.height));
    XSync(s.d, False);
    EXPECT_EQ(read_window(s.d, s.win, W, H), pattern(W, H, 1));
    // Another window is never repaired from this copy.
    Window other = map_window(s.d, 300, 0, W, H, 0);
    EXPECT_FALSE(restore_exposed(other, 0, 0, W, H));
}
