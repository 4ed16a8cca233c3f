// The colour cache, its off switch, separate screens and a full colormap, on Xvfb.
// clang-format off
// gtest before any X header: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>
// clang-format on

#include "draw/colour_cache.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "draw/styles.hpp"
#include "shell/x_errors.hpp"
#include "tests/draw/draw_fixture.hpp"

using mosskit::alloc_colour;

namespace {

// Whether a call sent anything to the server.
template <typename F>
bool sends_request(Display* display, F&& call) {
    const unsigned long before = NextRequest(display);
    call();
    return NextRequest(display) != before;
}

// What the server itself answers for the colour, as alloc_colour asks it.
unsigned long server_pixel(Display* d, int screen, int red, int green, int blue) {
    XColor colour{};
    colour.red = static_cast<unsigned short>((red & 0xFF) << 8);
    colour.green = static_cast<unsigned short>((green & 0xFF) << 8);
    colour.blue = static_cast<unsigned short>((blue & 0xFF) << 8);
    colour.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(d, DefaultColormap(d, screen), &colour)) return BlackPixel(d, screen);
    return colour.pixel;
}

TEST(ColourCache, TrueColourPixelsComeFromTheMasksWithoutAnyRequest) {
    Display* d = draw_test::open_kept_display();
    ASSERT_NE(d, nullptr);
    const int s = DefaultScreen(d);
    ASSERT_TRUE(mosskit::colours_from_masks(d, s));
    const std::size_t entries = mosskit::colour_cache_entries();
    struct Case {
        int red, green, blue;
    } cases[] = {{12, 34, 56}, {0, 0, 0}, {255, 255, 255}, {255, 0, 128}, {1, 254, 127}, {230, 126, 34}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.red << "," << c.green << "," << c.blue);
        std::uint32_t first = 0, second = 0;
        EXPECT_FALSE(sends_request(d, [&] { first = alloc_colour(d, s, c.red, c.green, c.blue); }));
        EXPECT_FALSE(sends_request(d, [&] {
            second = alloc_colour(d, s, mosskit::Rgb{c.red, c.green, c.blue});
        }));
        EXPECT_EQ(first, server_pixel(d, s, c.red, c.green, c.blue));
        EXPECT_EQ(second, first);
    }
    EXPECT_EQ(alloc_colour(d, s, 12, 34, 56), 0x0C2238u);  // these masks: the pixel is the colour itself
    EXPECT_EQ(mosskit::colour_cache_entries(), entries);
}

// Every component value on every channel agrees with the server's own answer.
TEST(ColourCache, MaskPixelsAgreeWithTheServerForEveryComponent) {
    Display* d = draw_test::open_kept_display();
    ASSERT_NE(d, nullptr);
    const int s = DefaultScreen(d);
    int differing = 0;
    for (int v = 0; v < 256; ++v) {
        if (alloc_colour(d, s, v, 0, 0) != server_pixel(d, s, v, 0, 0)) ++differing;
        if (alloc_colour(d, s, 0, v, 0) != server_pixel(d, s, 0, v, 0)) ++differing;
        if (alloc_colour(d, s, 0, 0, v) != server_pixel(d, s, 0, 0, v)) ++differing;
    }
    EXPECT_EQ(differing, 0);
}

TEST(ColourCache, OnlyTheLowByteOfEachComponentCounts) {
    Display* d = draw_test::open_kept_display();
    ASSERT_NE(d, nullptr);
    const int s = DefaultScreen(d);
    const std::uint32_t black = alloc_colour(d, s, 0, 0, 0);
    std::uint32_t wrapped = 1;
    EXPECT_FALSE(sends_request(d, [&] { wrapped = alloc_colour(d, s, 256, 0, 0); }));
    EXPECT_EQ(wrapped, black);
    // A first request for an out-of-range colour asks for its low byte.
    EXPECT_EQ(alloc_colour(d, s, 256 + 7, 512 + 9, -1), 0x0709FFu);
}

// Run only as a child: prints which caches stayed empty, as bits (colour 1, font 2, widths 4).
// Disabled, so that an ordinary run neither runs nor skips it: only run_self asks for it.
TEST(NoCacheChild, DISABLED_ReportsWhichCachesAreOff) {
    if (!draw_test::is_child_run()) GTEST_SKIP() << "runs only inside NoCacheSwitchTurnsOffAllThreeCaches";
    Display* d = draw_test::open_kept_display();
    ASSERT_NE(d, nullptr);
    // TrueColor asks nothing at all, so the colour cache shows on a PseudoColor screen.
    test_support::PrivateXvfb server{"320x240x8"};
    ASSERT_FALSE(server.display_name().empty());
    Display* pseudo = draw_test::open_kept_display(server.display_name().c_str());
    ASSERT_NE(pseudo, nullptr);
    alloc_colour(pseudo, 0, 1, 2, 3);
    int bits = sends_request(pseudo, [&] { alloc_colour(pseudo, 0, 1, 2, 3); }) ? 1 : 0;
    XFontStruct* a = mosskit::load_font(d, "fixed");
    XFontStruct* b = mosskit::load_font(d, "fixed");
    ASSERT_TRUE(a && b);
    if (a != b) bits |= 2;
    mosskit::text_width(a, "width");
    if (mosskit::text_width_cache_entries() == 0) bits |= 4;
    std::printf("uncached=%d\n", bits);
}

TEST(ColourCache, NoCacheSwitchTurnsOffAllThreeCaches) {
    struct Case {
        std::optional<std::string> value;
        bool disabled;
    };
    const Case cases[] = {{"1", true}, {"on", true},   {"0", false},          {"ON", false},
                          {"", false}, {"yes", false}, {std::nullopt, false}, {"1 ", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? "'" + *c.value + "'" : "(unset)");
        auto run = c.value ? draw_test::run_self("NoCacheChild.*", {{"MOSSKIT_NO_CACHE", *c.value}})
                           : draw_test::run_self("NoCacheChild.*", {}, {"MOSSKIT_NO_CACHE"});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find(c.disabled ? "uncached=7" : "uncached=0"), std::string::npos) << run.out;
    }
}

// A second, 8-bit PseudoColor screen gives a colormap that can be filled up; a third is
// TrueColor with channels narrower than a byte, whose pixels are computed all the same.
class TwoScreens : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(server.display_name().empty()) << "could not start a private Xvfb";
        display = draw_test::open_kept_display(server.display_name().c_str());
        ASSERT_NE(display, nullptr);
        ASSERT_EQ(ScreenCount(display), 3);
        ASSERT_EQ(DefaultVisual(display, 1)->c_class, PseudoColor);
        ASSERT_EQ(DefaultVisual(display, 2)->c_class, TrueColor);
        mosskit::install_x_error_handler();
    }
    test_support::PrivateXvfb server{std::vector<std::string>{"320x240x24", "320x240x8", "320x240x16"}};
    Display* display = nullptr;
};

TEST_F(TwoScreens, EachScreenKeepsItsOwnEntry) {
    const std::size_t entries = mosskit::colour_cache_entries();
    std::uint32_t on_first = 0, on_second = 0, on_third = 0;
    EXPECT_FALSE(sends_request(display, [&] { on_first = alloc_colour(display, 0, 200, 100, 50); }));
    EXPECT_TRUE(sends_request(display, [&] { on_second = alloc_colour(display, 1, 200, 100, 50); }));
    EXPECT_FALSE(sends_request(display, [&] { on_third = alloc_colour(display, 2, 200, 100, 50); }));
    EXPECT_EQ(on_first, 0xC86432u);
    EXPECT_EQ(on_second, server_pixel(display, 1, 200, 100, 50));
    EXPECT_EQ(on_third, server_pixel(display, 2, 200, 100, 50));
    std::uint32_t again = 0;
    EXPECT_FALSE(sends_request(display, [&] { again = alloc_colour(display, 1, 200, 100, 50); }));
    EXPECT_EQ(again, on_second);
    EXPECT_EQ(mosskit::colour_cache_entries(), entries + 1);
    EXPECT_TRUE(mosskit::colours_from_masks(display, 0));
    EXPECT_FALSE(mosskit::colours_from_masks(display, 1));
    EXPECT_TRUE(mosskit::colours_from_masks(display, 2));
}

TEST_F(TwoScreens, FullColormapGivesBlackAndIsAskedAgain) {
    const Colormap map = DefaultColormap(display, 1);
    unsigned long pixel = 0;
    int taken = 0;
    while (taken < 300 && XAllocColorCells(display, map, False, nullptr, 0, &pixel, 1)) ++taken;
    ASSERT_LT(taken, 300);
    const std::size_t entries = mosskit::colour_cache_entries();
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::uint32_t got = 1;
        EXPECT_TRUE(sends_request(display, [&] { got = alloc_colour(display, 1, 99, 1, 2); }));
        EXPECT_EQ(got, BlackPixel(display, 1));
    }
    EXPECT_EQ(mosskit::colour_cache_entries(), entries);
}

}  // namespace
