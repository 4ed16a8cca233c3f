// Frame capture on private Xvfb screens of every depth and class Xvfb offers: the picture
// holds the frame's pixels as the server's colormap names them, the background around it,
// and failures write no file.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shell/screenshot.hpp"
#include "shell/x_errors.hpp"
#include "tests/support/test_support.hpp"

using namespace mosskit;
using test_support::make_temp_dir;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Server {
    const char* name;
    std::string screen;
    std::vector<std::string> options;
    // Checked against the default visual before a colour is compared, so a server that came up
    // with another class fails there instead of testing the wrong one.
    int visual_class;
};

// -cc takes the class number of the root visual, where 0 is StaticGray and 5 is DirectColor. Rows
// with the same screen string differ by that option alone.
const Server servers[] = {
    {"8-bit PseudoColor", "320x240x8", {}, PseudoColor},
    {"8-bit StaticGray", "320x240x8", {"-cc", "0"}, StaticGray},
    {"16-bit TrueColor", "320x240x16", {}, TrueColor},
    {"24-bit TrueColor", "320x240x24", {}, TrueColor},
    {"30-bit TrueColor", "320x240x30", {}, TrueColor},
    {"24-bit DirectColor", "320x240x24", {"-cc", "5"}, DirectColor},
};

// Multiplying by 257 repeats the byte in both halves of X's 16-bit channel: 24 becomes 0x1818 and
// 255 becomes 0xFFFF. The server answers with the nearest colour the visual can give, so on grey
// or 16-bit screens the pixel may stand for another colour than the one asked for.
unsigned long allocated(Display* d, int r, int g, int b) {
    XColor c{};
    c.red = static_cast<unsigned short>(r * 257);
    c.green = static_cast<unsigned short>(g * 257);
    c.blue = static_cast<unsigned short>(b * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    EXPECT_NE(XAllocColor(d, DefaultColormap(d, 0), &c), 0);
    return c.pixel;
}

// A frame of 150 x 300 pixels (more rows than one band) with a few coloured rectangles.
Pixmap painted_frame(Display* d, const std::vector<unsigned long>& pixels) {
    Pixmap frame = XCreatePixmap(d, DefaultRootWindow(d), 150, 300, unsigned(DefaultDepth(d, 0)));
    GC gc = XCreateGC(d, frame, 0, nullptr);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        XSetForeground(d, gc, pixels[i]);
        // Each rectangle runs from its corner to the right and bottom edges. The first starts at
        // (0, 0) and covers the whole pixmap, leaving no undefined pixels; the second starts at
        // (17, 17), so the top-left corner keeps the first colour.
        int at = int(i) * 17;
        XFillRectangle(d, frame, gc, at % 150, at, 150 - at % 150, 300 - at);
    }
    XFreeGC(d, gc);
    // Waits until the server has carried out the fills, so an error in them arrives here and not
    // inside the capture under test.
    XSync(d, False);
    return frame;
}

// The test's own conversion: XGetImage, then one XQueryColors per pixel of what it read.
Bytes expected_picture(Display* d, Pixmap frame, int frame_w, int frame_h, int w, int h,
                       unsigned long background) {
    // One server round trip per distinct pixel value: a 200 x 250 picture has 50,000 pixels but at
    // most seven values here, six painted and the background.
    std::map<unsigned long, XColor> colours;
    auto colour = [&](unsigned long pixel) {
        if (!colours.count(pixel)) {
            XColor c{};
            c.pixel = pixel;
            XQueryColor(d, DefaultColormap(d, 0), &c);
            colours[pixel] = c;
        }
        return colours[pixel];
    };
    XImage* image = XGetImage(d, frame, 0, 0, unsigned(frame_w), unsigned(frame_h), AllPlanes, ZPixmap);
    Bytes rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The bounds test comes first so that XGetPixel is not asked for a point outside the
            // image. With a picture 200 wide, columns 150 to 199 are background.
            XColor c = colour(x < frame_w && y < frame_h ? XGetPixel(image, x, y) : background);
            // X channels have 16 bits and the high byte is the picture's value: 0x1818 gives back
            // 24.
            rgb.push_back(std::uint8_t(c.red >> 8));
            rgb.push_back(std::uint8_t(c.green >> 8));
            rgb.push_back(std::uint8_t(c.blue >> 8));
        }
    XDestroyImage(image);
    return rgb;
}

// The frame size is fixed and must agree with painted_frame's 150 x 300; w and h set the size of
// the picture alone.
FramePicture picture_of(Display* d, Drawable frame, int w, int h, unsigned long background) {
    FramePicture p;
    p.display = d;
    p.frame = frame;
    p.frame_width = 150;
    p.frame_height = 300;
    p.width = w;
    p.height = h;
    p.background = background;
    p.visual = DefaultVisual(d, 0);
    p.colormap = DefaultColormap(d, 0);
    return p;
}

}  // namespace

TEST(Screenshot, EveryVisualGivesTheColoursItsColormapNames) {
    for (const Server& s : servers) {
        SCOPED_TRACE(s.name);
        // Declared before the connection, so it is destroyed after it: the client disconnects
        // while its server is still running.
        test_support::PrivateXvfb server({s.screen}, s.options);
        ASSERT_FALSE(server.display_name().empty());
        test_support::Connection connection(server.display_name());
        Display* d = connection.display;
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(DefaultVisual(d, 0)->c_class, s.visual_class);
        install_x_error_handler();
        std::vector<unsigned long> pixels = {allocated(d, 24, 28, 33),  allocated(d, 255, 0, 0),
                                             allocated(d, 0, 200, 100), allocated(d, 250, 251, 252),
                                             allocated(d, 1, 2, 3),     allocated(d, 128, 64, 192)};
        unsigned long background = allocated(d, 200, 210, 220);
        Pixmap frame = painted_frame(d, pixels);
        // Wider than the frame and shorter: background on the right, the frame cut at the bottom.
        std::string error;
        Bytes got;
        ASSERT_TRUE(capture_frame_rgb(picture_of(d, frame, 200, 250, background), got, error)) << error;
        EXPECT_TRUE(got == expected_picture(d, frame, 150, 300, 200, 250, background));
        if (s.visual_class == TrueColor && DefaultDepth(d, 0) >= 24) {
            // Byte-wide and wider channels keep every byte: the first rectangle's colour exactly.
            EXPECT_EQ(got[0], 24);
            EXPECT_EQ(got[1], 28);
            EXPECT_EQ(got[2], 33);
        }

        // The frame is captured a second time for the file, and the decoded PNG must match the
        // first capture byte for byte.
        std::string path = make_temp_dir() + "/shot.png";
        ASSERT_TRUE(write_frame_png(picture_of(d, frame, 200, 250, background), path, error)) << error;
        int w = 0, h = 0;
        EXPECT_TRUE(test_support::decode_png_rgb(path, w, h) == got);
        EXPECT_EQ(w, 200);
        EXPECT_EQ(h, 250);
        XFreePixmap(d, frame);
    }
}

TEST(Screenshot, APictureLargerThanTheScreenIsTheFrameInItsBackground) {
    test_support::Connection connection;
    Display* d = connection.display;
    ASSERT_NE(d, nullptr);
    install_x_error_handler();
    const int w = DisplayWidth(d, 0) + 700, h = DisplayHeight(d, 0) + 300;
    // Raw pixel values, not allocated ones, so the suite's display needs a visual in which they
    // are valid; on the usual 24-bit TrueColor they read as RGB.
    Pixmap frame = painted_frame(d, {0x336699, 0xFF8000});
    std::string error;
    Bytes got;
    ASSERT_TRUE(capture_frame_rgb(picture_of(d, frame, w, h, 0x102030), got, error)) << error;
    EXPECT_TRUE(got == expected_picture(d, frame, 150, 300, w, h, 0x102030));
    XFreePixmap(d, frame);
}

TEST(Screenshot, FailuresWriteNoFile) {
    test_support::PrivateXvfb server("320x240x8");
    ASSERT_FALSE(server.display_name().empty());
    test_support::Connection connection(server.display_name());
    Display* d = connection.display;
    ASSERT_NE(d, nullptr);
    install_x_error_handler();
    unsigned long black = BlackPixel(d, 0);
    // The case below also uses a black background, so the area beyond the 150-pixel frame is black
    // as well and the whole picture is one colour.
    Pixmap dark = painted_frame(d, {black});
    Pixmap gone = painted_frame(d, {WhitePixel(d, 0)});
    // The id is kept after the free, which makes the server refuse the read of this frame.
    XFreePixmap(d, gone);
    Pixmap fine = painted_frame(d, {WhitePixel(d, 0)});
    std::string dir = make_temp_dir();
    // A regular file where the path needs a folder: opening dir/plain/win.png fails whatever the
    // user's permissions are.
    test_support::write_file(dir + "/plain", "x");

    // The 8-bit colormap has 256 entries, so pixel 0x1FF (511) is out of range. The picture is 200
    // wide over a 150-wide frame, so that background is needed.
    struct Case {
        const char* name;
        FramePicture picture;
        std::string path;
        std::string error;
    } const cases[] = {
        {"never painted", picture_of(d, dark, 200, 100, black), dir + "/black.png",
         "screenshot is solid black after retries"},
        {"freed frame", picture_of(d, gone, 200, 100, black), dir + "/gone.png", "XGetImage failed"},
        {"pixel outside the colormap", picture_of(d, fine, 200, 100, 0x1FF), dir + "/bad.png",
         "XQueryColors failed"},
        {"unwritable path", picture_of(d, fine, 200, 100, black), dir + "/plain/win.png",
         "cannot write screenshot " + dir + "/plain/win.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(write_frame_png(c.picture, c.path, error));
        EXPECT_EQ(error, c.error);
        EXPECT_NE(access(c.path.c_str(), F_OK), 0);
    }
    // The connection is still usable after the trapped errors.
    std::string error;
    // Uses the same pixmap as two of the failing cases, so the earlier errors must have left both
    // it and the connection intact.
    EXPECT_TRUE(write_frame_png(picture_of(d, fine, 20, 20, black), dir + "/fine.png", error)) << error;
}
