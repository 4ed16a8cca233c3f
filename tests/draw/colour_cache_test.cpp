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

TEST(ColourCache, RepeatedColourIsAnsweredWithoutRoundTrip) {
    Display* d = draw_test::open_kept_display();
    ASSERT_NE(d, nullptr);
    const int s = DefaultScreen(d);
    std::uint32_t first = 0, second = 0;
    EXPECT_TRUE(sends_request(d, [&] { first = alloc_colour(d, s, 12, 34, 56); }));
    EXPECT_FALSE(sends_request(d, [&] { second = alloc_colour(d, s, mosskit::Rgb{12, 34, 56}); }));
    EXPECT_EQ(first, 0x0C2238u);  // TrueColor: the pixel is the colour itself
    EXPECT_EQ(second, first);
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
TEST(NoCacheChild, ReportsWhichCachesAreOff) {
    if (!draw_test::is_child_run()) GTEST_SKIP() << "runs only inside NoCacheSwitchTurnsOffAllThreeCaches";
    Display* d = draw_test::open_kept_display();
    ASSERT_NE(d, nullptr);
    const int s = DefaultScreen(d);
    alloc_colour(d, s, 1, 2, 3);
    int bits = sends_request(d, [&] { alloc_colour(d, s, 1, 2, 3); }) ? 1 : 0;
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

// A second, 8-bit PseudoColor screen gives a colormap that can be filled up.
class TwoScreens : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(server.display_name().empty()) << "could not start a private Xvfb";
        display = draw_test::open_kept_display(server.display_name().c_str());
        ASSERT_NE(display, nullptr);
        ASSERT_EQ(ScreenCount(display), 2);
        ASSERT_EQ(DefaultVisual(display, 1)->c_class, PseudoColor);
        mosskit::install_x_error_handler();
    }
    test_support::PrivateXvfb server{std::vector<std::string>{"320x240x24", "320x240x8"}};
    Display* display = nullptr;
};

TEST_F(TwoScreens, EachScreenKeepsItsOwnEntry) {
    const std::size_t entries = mosskit::colour_cache_entries();
    const std::uint32_t on_first = alloc_colour(display, 0, 200, 100, 50);
    EXPECT_TRUE(sends_request(display, [&] { alloc_colour(display, 1, 200, 100, 50); }));
    std::uint32_t again = 0;
    EXPECT_FALSE(sends_request(display, [&] { again = alloc_colour(display, 0, 200, 100, 50); }));
    EXPECT_EQ(again, on_first);
    EXPECT_EQ(mosskit::colour_cache_entries(), entries + 2);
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
