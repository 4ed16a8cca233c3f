/*
 * Checks rounded, shadowed boxes in two stages: first the radius choice, the hit test and the
 * rendered images as plain numbers, then the same images composited onto X drawables. The
 * renderers, pinned by exact pixel values in the first stage, serve as the reference in the
 * second, where expected_after blends their output by hand for comparison with pixels read from
 * the server. The style settings and the image cache outlive a single test, so tests that depend
 * on their state set or clear them first. Two tests start the program again on a private server
 * with another screen depth, and an environment variable tells the child which role it has.
 */
#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

// Xlib after gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "draw/rounded_blit.hpp"
#include "draw/rounded_rect.hpp"
#include "shell/themes.hpp"
#include "shell/x_errors.hpp"

using namespace mosskit;

namespace {

// The shadow's offset and blur are fixed here, so an opacity of 0 is how a test asks for no
// shadow. Tests that compare with blit_rounded go through standard_spec, which replaces both with
// the current style's values.
RoundRectSpec spec_of(int w, int h, int r, int b, double opacity, Rgb top, Rgb bottom, Rgb edge,
                      Rgb backdrop = {0, 0, 0}) {
    RoundRectSpec s;
    s.width = w;
    s.height = h;
    s.radius = r;
    s.border_width = b;
    s.shadow_offset = 6;
    s.shadow_blur = 16;
    s.opacity = opacity;
    s.top = top;
    s.bottom = bottom;
    s.edge = edge;
    s.backdrop = backdrop;
    return s;
}

// Box coordinates, so the expectations read like the geometry they pin.
std::uint32_t at(const RoundedImage& img, int x, int y) {
    // Box pixel (0, 0) lies `pad` pixels into the image, so coordinates from -pad up reach the
    // margin. Nothing is range-checked: x must stay below width - pad and y below height - pad.
    return img.pixels[static_cast<std::size_t>(y + img.pad) * img.width + (x + img.pad)];
}

}  // namespace

TEST(CornerRadius, FollowsBoxSizeAndFont) {
    // Without a font size the radius is 8 for small boxes and 18 for large ones, and either a
    // width of 300 or a height of 100 is enough for 18. A font size gives half of itself, so 30
    // gives 15. Half the shorter side caps the result: 200 x 10 gives 5, and font 90 gives 20
    // rather than 45.
    struct Case {
        int w, h, font, want;
    } cases[] = {{200, 40, 0, 8},   {400, 40, 0, 18}, {200, 100, 0, 18}, {200, 10, 0, 5}, {200, 40, 30, 15},
                 {200, 40, 90, 20}, {300, 89, 0, 18}, {299, 89, 0, 8},   {0, 0, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(corner_radius(c.w, c.h, c.font), c.want) << c.w << "x" << c.h << " font " << c.font;
}

TEST(RoundedHit, CornersCountOnlyWhileTheLookIsOn) {
    // The look needs this flag as well as the environment, so the flag stays on while the cases
    // vary only the variable.
    rounded_style().rounded = true;
    // A 100 x 40 box at (10, 20) with radius 8.
    struct Case {
        // With radius 8 the top-left arc is centred on (18, 28). Point (12, 22) is 6 away on both
        // axes, about 8.5 in all, and misses; (18, 20) is exactly 8 away and hits. Radius 50 is
        // cut to 20, half the height, so (10, 40) still hits. Switched off, the plain rectangle
        // counts, corner included. Only "off" and "0" in lower case do that; "OFF" leaves the look
        // on.
        int px, py, radius;
        const char* env;  // MOSSKIT_ROUNDED, nullptr = unset
        bool want;
    } cases[] = {
        {10, 20, 8, nullptr, false},  {10, 20, 8, "off", true},    {10, 20, 8, "0", true},
        {10, 20, 8, "OFF", false},    {18, 20, 8, nullptr, true},  {18, 20, 8, "off", true},
        {110, 60, 8, nullptr, false}, {106, 56, 8, nullptr, true}, {12, 22, 8, nullptr, false},
        {60, 40, 8, nullptr, true},   {9, 40, 8, "off", false},    {111, 40, 8, nullptr, false},
        {60, 61, 8, "off", false},    {10, 20, 0, nullptr, true},  {10, 40, 50, nullptr, true},
        {10, 20, 50, nullptr, false},
    };
    // The variable changes between calls in one process, so rounded_hit has to look it up afresh
    // and must not remember its first answer.
    for (const Case& c : cases) {
        if (c.env)
            setenv("MOSSKIT_ROUNDED", c.env, 1);
        else
            unsetenv("MOSSKIT_ROUNDED");
        EXPECT_EQ(rounded_hit(c.px, c.py, 10, 20, 110, 60, c.radius), c.want)
            << "(" << c.px << ", " << c.py << ") r " << c.radius << " env " << (c.env ? c.env : "unset");
    }
    // Both switches are process-wide, so they are put back for the tests that follow.
    unsetenv("MOSSKIT_ROUNDED");
    rounded_style().rounded = false;
}

TEST(RenderRounded, ThreeByThreeBoxPixels) {
    // With no shadow the margin is 2 pixels a side, which makes the image 3 + 2 * 2 = 7 pixels
    // square.
    RoundRectSpec s = spec_of(3, 3, 1, 1, 0.0, {200, 100, 50}, {200, 100, 50}, {0, 0, 0}, {10, 20, 30});
    RoundedImage argb = render_rounded_argb(s);
    RoundedImage opaque = render_rounded_opaque(s);
    for (const RoundedImage* img : {&argb, &opaque}) {
        EXPECT_EQ(img->pad, 2);
        EXPECT_EQ(img->width, 7);
        EXPECT_EQ(img->height, 7);
        EXPECT_EQ(img->pixels.size(), 49u);
    }
    // The two columns agree with each other: the corner has alpha 0xCA, or 202, and red 59, and
    // over the backdrop's red of 10 that gives (59 * 202 + 10 * 53) / 255, about 48.8, stored as
    // 0x31. The opaque variant leaves the top byte 0.
    struct Case {
        int x, y;
        std::uint32_t argb, opaque;
    } cases[] = {
        {1, 1, 0xFFC86432, 0x00C86432},   // centre: gradient colour, no edge blend
        {1, 0, 0xFF643219, 0x00643219},   // edge middle: half way to the edge colour
        {0, 0, 0xCA3B1D0F, 0x00311B12},   // corner: partly covered, mostly edge colour
        {2, 2, 0xCA3B1D0F, 0x00311B12},   // corners are symmetric
        {-1, 1, 0x00000000, 0x000A141E},  // margin: transparent, or the backdrop
        {-2, -2, 0x00000000, 0x000A141E},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(at(argb, c.x, c.y), c.argb) << c.x << "," << c.y;
        EXPECT_EQ(at(opaque, c.x, c.y), c.opaque) << c.x << "," << c.y;
    }
}

TEST(RenderRounded, GradientRoundsHalvesAwayFromZero) {
    // On three rows the middle one is exactly half way, giving 127.5, 0.5 and 1.5, which must
    // become 128, 1 and 2. The green channel is the telling one: rounding halves to even would
    // turn 0.5 into 0.
    RoundRectSpec s = spec_of(10, 3, 0, 0, 0.0, {0, 0, 0}, {255, 1, 3}, {9, 9, 9});
    RoundedImage img = render_rounded_argb(s);
    EXPECT_EQ(at(img, 5, 0), 0xFF000000u);
    EXPECT_EQ(at(img, 5, 1), 0xFF800102u);
    EXPECT_EQ(at(img, 5, 2), 0xFFFF0103u);
    EXPECT_EQ(at(img, 0, 1), 0xFF800102u);  // square corners are fully covered
}

TEST(RenderRounded, NoShadowLeavesEverythingOutsideTheBoxTransparent) {
    RoundRectSpec s = spec_of(40, 10, 5, 1, 0.0, {90, 90, 90}, {30, 30, 30}, {0, 0, 0});
    RoundedImage img = render_rounded_argb(s);
    ASSERT_EQ(img.pad, 2);
    // The ranges span the whole image, margin included, and only alpha is checked. Smoothing of
    // the edge must stay inside the box.
    for (int y = -2; y < 12; ++y)
        for (int x = -2; x < 42; ++x)
            if (x < 0 || x >= 40 || y < 0 || y >= 10) {
                ASSERT_EQ(at(img, x, y) >> 24, 0u) << x << "," << y;
            }
}

TEST(RenderRounded, ShadowFallsBelowTheBox) {
    // Standard settings: offset 6, blur 16, dark-theme alpha 0.45.
    RoundRectSpec s = spec_of(100, 40, 8, 1, 0.45, {50, 60, 70}, {50, 60, 70}, {0, 0, 0});
    RoundedImage img = render_rounded_argb(s);
    EXPECT_EQ(img.pad, 24);
    EXPECT_EQ(img.width, 148);
    EXPECT_EQ(img.height, 88);
    // The shadow is shifted down, so it is strong just under the box and gone three rows above it.
    // It has faded out by y 63, the last row of the image (88 - 24 - 1). The two sides differ
    // because -3 is the third pixel outside the box on the left, while 103 is the fourth on the
    // right.
    struct Case {
        int x, y;
        std::uint32_t want;
    } cases[] = {{50, 42, 0x5D000000}, {50, 50, 0x0E000000}, {50, 63, 0},
                 {50, -3, 0},          {-3, 20, 0x1F000000}, {103, 20, 0x16000000}};
    for (const Case& c : cases) EXPECT_EQ(at(img, c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(RoundedCache, ReusesImagesAndEmptiesPastTheLimit) {
    clear_rounded_cache();
    RoundRectSpec a = spec_of(20, 10, 4, 1, 0.2, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0, 0, 0});
    // Taken as a starting value, since the counter also includes images rendered by earlier tests.
    std::size_t rendered = rounded_images_rendered();
    const RoundedImage* first = &cached_rounded_image(a);
    EXPECT_EQ(&cached_rounded_image(a), first);
    EXPECT_EQ(rounded_images_rendered(), rendered + 1);

    // The backdrop belongs to the cache key: a spec that differs in nothing else gets an image of
    // its own.
    RoundRectSpec b = a;
    b.backdrop = {255, 255, 255};
    EXPECT_NE(&cached_rounded_image(b), first);
    EXPECT_EQ(rounded_cache_size(), 2u);

    clear_rounded_cache();
    RoundRectSpec s = spec_of(3, 3, 1, 1, 0.0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0});
    // Splitting i over red and green makes all 1025 specs distinct, from (0, 0) to (0, 4) for i =
    // 1024.
    for (int i = 0; i < 1025; ++i) {
        s.top = {i & 0xFF, i >> 8, 0};
        cached_rounded_image(s);
    }
    EXPECT_EQ(rounded_cache_size(), 1025u);
    cached_rounded_image(s);  // a hit changes nothing
    EXPECT_EQ(rounded_cache_size(), 1025u);
    // Blue was 0 in the loop, so this spec is a miss. The cache holds 1025 entries by now, and the
    // miss empties it before adding its own, leaving 1 entry instead of 1026.
    s.top = {0, 0, 99};
    cached_rounded_image(s);
    EXPECT_EQ(rounded_cache_size(), 1u);
    clear_rounded_cache();
}

// ---- Compositing on the test display ----

namespace {

struct XFixture {
    Display* display = nullptr;
    GC gc = nullptr;
};

// The GC is made for the root window, so it fits only drawables of the root's depth on the same
// screen. Pixmaps in these tests must be created to match.
XFixture open_fixture() {
    XFixture f;
    f.display = test_support::open_test_display();
    install_x_error_handler();
    if (f.display) f.gc = XCreateGC(f.display, DefaultRootWindow(f.display), 0, nullptr);
    return f;
}

// Needs an open display. Closing the connection makes the server free the pixmaps and windows
// created on it, which is why most tests do not free theirs.
void close_fixture(XFixture& f) {
    XFreeGC(f.display, f.gc);
    XCloseDisplay(f.display);
}

void fill(Display* d, Drawable drawable, GC gc, std::uint32_t pixel, int w, int h) {
    XSetForeground(d, gc, pixel);
    XFillRectangle(d, drawable, gc, 0, 0, w, h);
}

// Pixels come back row by row with the unused top byte cleared. A failed read gives an empty
// vector, which cannot equal a full expected image.
std::vector<std::uint32_t> read_back(Display* d, Drawable drawable, int x, int y, int w, int h) {
    std::vector<std::uint32_t> out;
    XImage* img = XGetImage(d, drawable, x, y, w, h, AllPlanes, ZPixmap);
    if (!img) return out;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            out.push_back(static_cast<std::uint32_t>(XGetPixel(img, i, j)) & 0xFFFFFF);
    XDestroyImage(img);
    return out;
}

// The straight "over" of a non-premultiplied pixel on an opaque background.
std::uint32_t over(std::uint32_t p, std::uint32_t q) {
    // The division truncates and comes before the shift, so each channel is rounded down by
    // itself. A black shadow pixel of alpha 93 over blue 120 gives 120 * 162 / 255 = 76.
    std::uint32_t a = p >> 24, out = 0;
    for (int sh = 0; sh <= 16; sh += 8)
        out |= (((p >> sh) & 0xFF) * a + ((q >> sh) & 0xFF) * (255 - a)) / 255 << sh;
    return out;
}

// What a drawable of size (w, h) filled with bg holds after the box (x0, y0, spec) is drawn.
std::vector<std::uint32_t> expected_after(const RoundRectSpec& spec, int x0, int y0, int w, int h,
                                          std::uint32_t bg, bool opaque) {
    // The image comes straight from the renderer, whose pixel values are pinned by the tests
    // above. What is left to check is placement, clipping and blending.
    RoundedImage img = opaque ? render_rounded_opaque(spec) : render_rounded_argb(spec);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h, bg);
    for (int j = 0; j < img.height; ++j)
        for (int i = 0; i < img.width; ++i) {
            // The image starts one margin up and left of the box. With a margin of 24, a box at
            // (30, 10) starts its image at (6, -14), and the first 14 rows are skipped. The opaque
            // variant replaces what is beneath, margin included, instead of blending.
            int X = x0 - img.pad + i, Y = y0 - img.pad + j;
            if (X < 0 || Y < 0 || X >= w || Y >= h) continue;
            std::uint32_t p = img.pixels[static_cast<std::size_t>(j) * img.width + i];
            out[static_cast<std::size_t>(Y) * w + X] = opaque ? p : over(p, bg);
        }
    return out;
}

// Builds the spec that blit_rounded is expected to use, from the current style. It has to agree in
// every field, since the result is also used to look up the image that blit_rounded left in the
// cache.
RoundRectSpec standard_spec(int w, int h, int r, double scale, Rgb top, Rgb bottom, Rgb edge, Rgb backdrop) {
    const RoundedStyle& st = rounded_style();
    RoundRectSpec s = spec_of(w, h, r, st.border_width, scale * st.shadow_alpha, top, bottom, edge, backdrop);
    s.shadow_offset = st.shadow_offset;
    s.shadow_blur = st.shadow_blur;
    return s;
}

}  // namespace

TEST(BlitRounded, CompositesOverThePixmapAndClipsAtItsEdges) {
    XFixture f = open_fixture();
    ASSERT_TRUE(f.display);
    const int W = 120, H = 80;
    const std::uint32_t bg = 0x285078;
    Pixmap pm = XCreatePixmap(f.display, DefaultRootWindow(f.display), W, H, 24);
    Rgb top{200, 100, 50}, bottom{20, 40, 220}, edge{255, 255, 255};
    struct Case {
        int x0, y0, x1, y1, radius;
        double scale;
    } cases[] = {
        {30, 10, 90, 50, 8, 1.0},     // inside, shadow spills over the background
        {-20, -6, 40, 30, 8, 0.5},    // top-left corner cut off
        {80, 60, 150, 100, 30, 1.0},  // bottom-right cut off, radius clamped
        {10, 20, 110, 32, 6, 0.0},    // no shadow, thin box
    };
    for (const Case& c : cases) {
        // Blending depends on what lies beneath, so each case starts again from a plain
        // background.
        fill(f.display, pm, f.gc, bg, W, H);
        int w = c.x1 - c.x0, h = c.y1 - c.y0;
        ASSERT_TRUE(blit_rounded(f.display, pm, f.gc, c.x0, c.y0, c.x1, c.y1, c.radius, top, bottom, edge,
                                 c.scale, std::nullopt));
        // expected_after needs the radius that is really drawn: the 70 x 40 box asks for 30 and
        // gets 20.
        int r = std::min(c.radius, std::min(w, h) / 2);
        RoundRectSpec s = standard_spec(w, h, r, c.scale, top, bottom, edge, rounded_style().base_colour);
        EXPECT_EQ(read_back(f.display, pm, 0, 0, W, H), expected_after(s, c.x0, c.y0, W, H, bg, false))
            << "box at " << c.x0 << "," << c.y0;
    }
    close_fixture(f);
}

TEST(BlitRounded, RefusesTinyBoxesAndSkipsBoxesOutsideTheDrawable) {
    XFixture f = open_fixture();
    ASSERT_TRUE(f.display);
    Pixmap pm = XCreatePixmap(f.display, DefaultRootWindow(f.display), 60, 40, 24);
    Rgb c{100, 100, 100};
    // A return of true means the box was dealt with, not that pixels changed, so `changes` is
    // checked separately. The last box ends above y -30, and even a shadow margin of 24 would stop
    // at row -7.
    struct Case {
        int x0, y0, x1, y1;
        bool want, changes;
    } cases[] = {
        {10, 10, 13, 13, true, true},     // 3 x 3 is drawn
        {10, 10, 12, 110, false, false},  // 2 x 100 is not
        {10, 10, 110, 10, false, false},  // no height
        {200, 10, 240, 30, true, false},  // wholly to the right, shadow margin included
        {10, -90, 40, -30, true, false},  // wholly above
    };
    for (const Case& k : cases) {
        fill(f.display, pm, f.gc, 0x123456, 60, 40);
        std::vector<std::uint32_t> before = read_back(f.display, pm, 0, 0, 60, 40);
        EXPECT_EQ(blit_rounded(f.display, pm, f.gc, k.x0, k.y0, k.x1, k.y1, 8, c, c, c, 1.0, std::nullopt),
                  k.want)
            << k.x0 << "," << k.y0;
        EXPECT_EQ(read_back(f.display, pm, 0, 0, 60, 40) != before, k.changes) << k.x0 << "," << k.y0;
    }
    // An unreadable drawable is a refusal, and the process survives it.
    EXPECT_FALSE(blit_rounded(f.display, pm + 12345, f.gc, 0, 0, 20, 20, 4, c, c, c, 1.0, std::nullopt));
    close_fixture(f);
}

TEST(BlitRounded, ClampsTheRadiusBeforeCaching) {
    XFixture f = open_fixture();
    ASSERT_TRUE(f.display);
    Pixmap pm = XCreatePixmap(f.display, DefaultRootWindow(f.display), 60, 30, 24);
    // Starts from an empty cache, so that the image found below can only come from this draw.
    clear_rounded_cache();
    Rgb top{1, 2, 3}, edge{4, 5, 6};
    ASSERT_TRUE(blit_rounded(f.display, pm, f.gc, 5, 5, 45, 15, 18, top, top, edge, 1.0, Rgb{7, 8, 9}));
    std::size_t rendered = rounded_images_rendered();
    // A hit here proves the key: had the image been stored under the requested radius of 18, this
    // lookup would render a second one and raise the counter.
    cached_rounded_image(standard_spec(40, 10, 5, 1.0, top, top, edge, {7, 8, 9}));
    EXPECT_EQ(rounded_images_rendered(), rendered);  // the 40 x 10 box was cached with radius 5
    // Drawing it again renders nothing new.
    ASSERT_TRUE(blit_rounded(f.display, pm, f.gc, 5, 5, 45, 15, 18, top, top, edge, 1.0, Rgb{7, 8, 9}));
    EXPECT_EQ(rounded_images_rendered(), rendered);
    close_fixture(f);
}

TEST(BlitRounded, DrawsTheOpaqueVariantWhenTheWindowCannotBeRead) {
    XFixture f = open_fixture();
    ASSERT_TRUE(f.display);
    // XGetImage on a window fails with BadMatch unless the requested area is wholly on the screen.
    // The window starts 100 pixels before the right edge, and the box runs from x 20 to 140, so it
    // crosses that edge.
    int screen_w = DisplayWidth(f.display, DefaultScreen(f.display));
    // A window hanging over the right edge of the screen cannot be read back as a whole.
    XSetWindowAttributes attrs;
    attrs.background_pixel = 0x000000;
    // Keeps a window manager from moving the window back onto the screen.
    attrs.override_redirect = True;
    Window win =
        XCreateWindow(f.display, DefaultRootWindow(f.display), screen_w - 100, 0, 200, 100, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attrs);
    XMapWindow(f.display, win);
    // The window has to be mapped before the box is drawn, as drawing into an unmapped window has
    // no effect.
    XSync(f.display, False);
    Rgb top{220, 200, 180}, edge{10, 10, 10}, backdrop{0, 90, 0};
    ASSERT_TRUE(blit_rounded(f.display, win, f.gc, 20, 20, 140, 70, 8, top, top, edge, 1.0, backdrop));
    RoundRectSpec s = standard_spec(120, 50, 8, 1.0, top, top, edge, backdrop);
    std::vector<std::uint32_t> want = expected_after(s, 20, 20, 200, 100, 0, true);
    // Compare the part that is on screen.
    std::vector<std::uint32_t> got = read_back(f.display, win, 0, 0, 100, 100);
    ASSERT_EQ(got.size(), 10000u);
    // The rows differ in length: 100 pixels were read back, while the expected image has the
    // window's full 200.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(got[y * 100 + x], want[y * 200 + x]) << x << "," << y;
    close_fixture(f);
}

// Runs the named test again on a private server with the given screen.
TEST(BlitRounded, RefusesDisplaysWithoutTrueColourDepth24) {
    // Set only for the child run. This branch must return before the code that starts children, or
    // each child would start more of them.
    if (const char* depth = getenv("ROUNDED_TEST_SCREEN_DEPTH")) {
        XFixture f = open_fixture();
        ASSERT_TRUE(f.display);
        Window root = DefaultRootWindow(f.display);
        // Uses the screen's own depth so that the GC fits and the refusal is due to the display,
        // not to a mismatched pixmap.
        Pixmap pm = XCreatePixmap(f.display, root, 40, 40, DefaultDepth(f.display, 0));
        Rgb c{100, 100, 100};
        EXPECT_FALSE(blit_rounded(f.display, pm, f.gc, 5, 5, 35, 35, 8, c, c, c, 1.0, std::nullopt)) << depth;
        close_fixture(f);
        return;
    }
    // The link is resolved here because inside the script /proc/self/exe would name another
    // program.
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    for (const char* depth : {"16", "8"}) {
        test_support::RunOptions o;
        o.set_env = {{"XVFB_SCREEN", std::string("320x240x") + depth}, {"ROUNDED_TEST_SCREEN_DEPTH", depth}};
        test_support::RunResult r = test_support::run_program(
            std::string(TASKHEAT_SOURCE_DIR) + "/scripts/with-xvfb",
            {self, "--gtest_filter=BlitRounded.RefusesDisplaysWithoutTrueColourDepth24"}, o);
        EXPECT_EQ(r.status, 0) << depth << "\n" << r.out << r.err;
        // A filter that matches no test also exits with 0 by default, so the status alone would
        // not notice if this test were renamed without its filter.
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    }
}

namespace {

// The drawable's colours as the colormap names them, packed as 0x00RRGGBB.
std::vector<std::uint32_t> colours_back(Display* d, Drawable drawable, int w, int h) {
    XImage* img = XGetImage(d, drawable, 0, 0, w, h, AllPlanes, ZPixmap);
    std::vector<XColor> asked;
    if (!img) return {};
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            XColor c{};
            c.pixel = XGetPixel(img, i, j);
            asked.push_back(c);
        }
    XDestroyImage(img);
    // One request fills in the colours of all pixels. The server answers with 16 bits a channel,
    // and the upper 8 are kept, which makes screens of different depths comparable.
    XQueryColors(d, DefaultColormap(d, 0), asked.data(), static_cast<int>(asked.size()));
    std::vector<std::uint32_t> out;
    for (const XColor& c : asked)
        out.push_back(static_cast<std::uint32_t>(c.red >> 8) << 16 | (c.green >> 8) << 8 | (c.blue >> 8));
    return out;
}

}  // namespace

// Ten bits a channel: the same blends as on 24 bits, through the visual's masks both ways.
TEST(BlitRounded, ThirtyBitScreensShowTheSameColours) {
    if (getenv("ROUNDED_TEST_THIRTY_BITS")) {
        XFixture f = open_fixture();
        ASSERT_TRUE(f.display);
        // Confirms that the private server really has the screen asked for through XVFB_SCREEN.
        ASSERT_EQ(DefaultDepth(f.display, 0), 30);
        const int W = 120, H = 80;
        Pixmap pm = XCreatePixmap(f.display, DefaultRootWindow(f.display), W, H, 30);
        XColor bg{};
        // The upper bytes spell 0x285078, the background handed to expected_after below. The pixel
        // value itself is laid out differently at this depth, so XAllocColor has to supply it.
        bg.red = 0x2800;
        bg.green = 0x5000;
        bg.blue = 0x7800;
        bg.flags = DoRed | DoGreen | DoBlue;
        ASSERT_TRUE(XAllocColor(f.display, DefaultColormap(f.display, 0), &bg));
        Rgb top{200, 100, 50}, bottom{20, 40, 220}, edge{255, 255, 255};
        // Once with the style's full shadow and once with none.
        for (int scale : {1, 0}) {
            fill(f.display, pm, f.gc, static_cast<std::uint32_t>(bg.pixel), W, H);
            ASSERT_TRUE(
                blit_rounded(f.display, pm, f.gc, 30, 10, 90, 50, 8, top, bottom, edge, scale, std::nullopt));
            RoundRectSpec s = standard_spec(60, 40, 8, scale, top, bottom, edge, rounded_style().base_colour);
            EXPECT_EQ(colours_back(f.display, pm, W, H), expected_after(s, 30, 10, W, H, 0x285078, false));
        }
        XFreePixmap(f.display, pm);
        close_fixture(f);
        return;
    }
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    test_support::RunOptions o;
    o.set_env = {{"XVFB_SCREEN", "320x240x30"}, {"ROUNDED_TEST_THIRTY_BITS", "1"}};
    test_support::RunResult r =
        test_support::run_program(std::string(TASKHEAT_SOURCE_DIR) + "/scripts/with-xvfb",
                                  {self, "--gtest_filter=BlitRounded.ThirtyBitScreensShowTheSameColours"}, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}
