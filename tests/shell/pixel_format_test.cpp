// Pixels from masks on TrueColor screens of every width Xvfb offers, against the server's own
// answers: XAllocColor for colour to pixel, XQueryColors for pixel to colour.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "shell/pixel_format.hpp"
#include "tests/support/test_support.hpp"

using namespace mosskit;

namespace {

// Screens 0 to 3 are TrueColor of depth 15, 16, 24 and 30; screen 4 is 8-bit PseudoColor.
class Screens : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(server.display_name().empty()) << "could not start a private Xvfb";
        ASSERT_NE(display, nullptr);
        ASSERT_EQ(ScreenCount(display), 5);
    }
    test_support::PrivateXvfb server{
        std::vector<std::string>{"64x64x15", "64x64x16", "64x64x24", "64x64x30", "64x64x8"}};
    test_support::Connection connection{server.display_name()};
    Display* display = connection.display;
};

// X colours have 16 bits per channel, so a byte goes into the high half: 255 is sent as 0xFF00. A
// refused allocation returns all ones, so that it counts as a mismatch in the caller.
unsigned long server_pixel(Display* d, int screen, int r, int g, int b) {
    XColor c{};
    c.red = static_cast<unsigned short>(r << 8);
    c.green = static_cast<unsigned short>(g << 8);
    c.blue = static_cast<unsigned short>(b << 8);
    c.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(d, DefaultColormap(d, screen), &c)) return ~0UL;
    return c.pixel;
}

}  // namespace

TEST_F(Screens, EveryByteOfEveryChannelGivesTheServersPixel) {
    for (int screen = 0; screen < 4; ++screen) {
        SCOPED_TRACE("depth " + std::to_string(DefaultDepth(display, screen)));
        PixelFormat format;
        ASSERT_TRUE(true_colour_format(DefaultVisual(display, screen), format));
        // Mismatches are counted, so a wrong shift gives one failure per screen instead of up to
        // 1024.
        int wrong = 0;
        for (int v = 0; v < 256; ++v) {
            // The first three colours isolate one channel; the fourth drives all three at once
            // with different values. For v = 100 it is {100, 155, 188}, as 700 & 0xFF is 188.
            const Rgb colours[] = {{v, 0, 0}, {0, v, 0}, {0, 0, v}, {v, 255 - v, (v * 7) & 0xFF}};
            for (Rgb c : colours)
                if (pixel_of(format, c) != server_pixel(display, screen, c.r, c.g, c.b)) ++wrong;
        }
        EXPECT_EQ(wrong, 0);
        // Only the low byte of each channel counts, as in the request.
        EXPECT_EQ(pixel_of(format, {256 + 10, -256 + 20, 512 + 30}), pixel_of(format, {10, 20, 30}));
    }
}

TEST_F(Screens, EveryLevelShowsWhatTheColormapSays) {
    for (int screen = 0; screen < 4; ++screen) {
        SCOPED_TRACE("depth " + std::to_string(DefaultDepth(display, screen)));
        const Visual* visual = DefaultVisual(display, screen);
        PixelFormat format;
        ASSERT_TRUE(true_colour_format(visual, format));
        std::vector<XColor> asked;
        for (const PixelChannel* ch : {&format.red, &format.green, &format.blue})
            for (unsigned long level = 0; level <= ch->max; ++level) {
                XColor c{};
                // The other two channels stay zero, so the answer depends on this level alone.
                // Level 5 in a channel with shift 8 asks for pixel 0x500.
                c.pixel = level << ch->shift;
                asked.push_back(c);
            }
        // One request covers the whole list, 768 pixels at depth 24. The reply fills in the
        // colours of the same elements and leaves their pixels in place, which the loop below
        // needs.
        XQueryColors(display, DefaultColormap(display, screen), asked.data(), static_cast<int>(asked.size()));
        int wrong = 0;
        for (const XColor& c : asked) {
            Rgb got = colour_of(format, c.pixel);
            // The server answers with 16 bits per channel; the high byte is what an 8-bit result
            // has to equal.
            if (got.r != c.red >> 8 || got.g != c.green >> 8 || got.b != c.blue >> 8) ++wrong;
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(Screens, EightBitChannelsAreRgb888AndWiderOrNarrowerAreNot) {
    struct Case {
        int screen;
        bool rgb888;
        // A channel of n bits has the maximum 2^n - 1: 31 for five bits, 255 for eight, 1023 for
        // ten.
        unsigned long red_max;
    } const cases[] = {{0, false, 31}, {1, false, 31}, {2, true, 255}, {3, false, 1023}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        PixelFormat format;
        ASSERT_TRUE(true_colour_format(DefaultVisual(display, c.screen), format));
        EXPECT_EQ(is_rgb888(format), c.rgb888);
        EXPECT_EQ(format.red.max, c.red_max);
    }
    PixelFormat format;
    ASSERT_TRUE(true_colour_format(DefaultVisual(display, 2), format));
    // Distinct bytes show the channel order: red lands in bits 16 to 23, green in 8 to 15, blue in
    // 0 to 7.
    EXPECT_EQ(pixel_of(format, {0x12, 0x34, 0x56}), 0x123456u);
    Rgb back = colour_of(format, 0xABCDEF);
    EXPECT_EQ(back.r, 0xAB);
    EXPECT_EQ(back.g, 0xCD);
    EXPECT_EQ(back.b, 0xEF);
}

TEST_F(Screens, ColourThroughAPixelAndBackKeepsEveryByteOnThirtyBits) {
    PixelFormat format;
    ASSERT_TRUE(true_colour_format(DefaultVisual(display, 3), format));
    int changed = 0;
    for (int v = 0; v < 256; ++v) {
        // Ten bits give 1024 levels, enough for 256 bytes to stay distinct. Five bits have 32
        // levels, so bytes would share them and could not come back unchanged.
        Rgb back = colour_of(format, pixel_of(format, {v, v, v}));
        if (back.r != v || back.g != v || back.b != v) ++changed;
    }
    EXPECT_EQ(changed, 0);
}

TEST_F(Screens, OtherClassesHaveNoFormat) {
    PixelFormat format;
    EXPECT_FALSE(true_colour_format(DefaultVisual(display, 4), format));
    EXPECT_FALSE(true_colour_format(nullptr, format));
    EXPECT_EQ(visual_pixel_format(DefaultVisual(display, 4)), nullptr);
    const PixelFormat* remembered = visual_pixel_format(DefaultVisual(display, 3));
    ASSERT_NE(remembered, nullptr);
    // Equal pointers show that a second lookup of the same visual returns the stored format and
    // not a new one.
    EXPECT_EQ(remembered, visual_pixel_format(DefaultVisual(display, 3)));
    EXPECT_EQ(remembered->red.mask, 0x3FF00000u);
}

TEST(PixelFormat, MasksThatAreNotOneRunAreRefused) {
    Visual visual{};
    visual.c_class = TrueColor;
    visual.bits_per_rgb = 8;
    // A format describes a channel by one shift and one maximum, which cannot express bits 8 to 11
    // together with 20 to 23.
    visual.red_mask = 0xF00F00;  // two runs
    visual.green_mask = 0x0000F0;
    visual.blue_mask = 0x00000F;
    PixelFormat format;
    EXPECT_FALSE(true_colour_format(&visual, format));
    visual.red_mask = 0;
    EXPECT_FALSE(true_colour_format(&visual, format));
    // With green and blue untouched, a single run in red is accepted, so the two refusals above
    // came from the red mask alone.
    visual.red_mask = 0xF00;
    EXPECT_TRUE(true_colour_format(&visual, format));
}
