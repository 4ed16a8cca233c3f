// The screenshot and the window on screens of every depth Xvfb offers: the PNG holds what the
// window shows, read back and converted by the test itself (XGetImage, then the colormap's
// own colour for each pixel), the window's colours are the reference frames' colours as that
// screen can show them, and a window larger than the screen is captured whole.
#include <gtest/gtest.h>

#include "tests/e2e/live_app.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace live_app;

namespace {

using Bytes = std::vector<unsigned char>;

int x_errors = 0;
int count_error(Display*, XErrorEvent*) {
    ++x_errors;
    return 0;
}

using test_support::Connection;

// A connection on which X errors are counted, not fatal: the window goes away under the
// test's reads.
Connection watching_connection(const std::string& name) {
    XSetErrorHandler(count_error);
    return Connection(name);
}

// The screen's colour of each pixel, asked of the default colormap once per distinct pixel.
Bytes colours_of(Display* d, const std::vector<unsigned long>& pixels) {
    std::map<unsigned long, XColor> known;
    for (unsigned long p : pixels) known[p].pixel = p;
    std::vector<XColor> asked;
    for (auto& entry : known) asked.push_back(entry.second);
    XQueryColors(d, DefaultColormap(d, DefaultScreen(d)), asked.data(), static_cast<int>(asked.size()));
    for (const XColor& c : asked) known[c.pixel] = c;
    Bytes rgb;
    for (unsigned long p : pixels) {
        rgb.push_back(static_cast<unsigned char>(known[p].red >> 8));
        rgb.push_back(static_cast<unsigned char>(known[p].green >> 8));
        rgb.push_back(static_cast<unsigned char>(known[p].blue >> 8));
    }
    return rgb;
}

// The window's rectangle as RGB, or empty when it cannot be read.
Bytes read_window(Display* d, Window w, int x, int y, int width, int height) {
    int errors = x_errors;
    XImage* image = XGetImage(d, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image || x_errors != errors) {
        if (image) XDestroyImage(image);
        return {};
    }
    std::vector<unsigned long> pixels;
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) pixels.push_back(XGetPixel(image, col, row));
    XDestroyImage(image);
    Bytes rgb = colours_of(d, pixels);
    // Its colours were asked while the window, and so the program's colour cells, still lived.
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, w, &attributes) || x_errors != errors) return {};
    return rgb;
}

// The window's colours, read again and again until the program ends: every frame it showed
// for more than a moment, and last of all the frame it ended with.
struct WindowReads {
    Bytes last;
    std::set<std::uint32_t> colours;
};

std::uint32_t packed(const unsigned char* p) { return std::uint32_t(p[0]) << 16 | p[1] << 8 | p[2]; }

WindowReads read_until_exit(Display* d, Window w, App& app, int width, int height) {
    WindowReads reads;
    double deadline = now_seconds() + test_support::with_slack(15.0);
    while (now_seconds() < deadline) {
        Bytes now = read_window(d, w, 0, 0, width, height);
        if (now.empty()) break;
        for (std::size_t i = 0; i < now.size(); i += 3) reads.colours.insert(packed(&now[i]));
        reads.last = now;
        sleep_seconds(0.02);
    }
    app.wait_exit();
    return reads;
}

Bytes rows_of(const Bytes& rgb, int width, int x, int y, int w, int h) {
    Bytes out;
    for (int row = y; row < y + h; ++row)
        out.insert(out.end(), rgb.begin() + (static_cast<std::size_t>(row) * width + x) * 3,
                   rgb.begin() + (static_cast<std::size_t>(row) * width + x + w) * 3);
    return out;
}

std::size_t differing_pixels(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return a.size() + b.size();
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); i += 3)
        if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ++n;
    return n;
}

struct ScreenCase {
    const char* name;
    std::string spec;
    std::vector<std::string> options;
};

const ScreenCase screens[] = {
    {"8-bit PseudoColor", "1280x1024x8", {}},
    {"16-bit TrueColor", "1280x1024x16", {}},
    {"24-bit TrueColor", "1280x1024x24", {}},
    {"30-bit TrueColor", "1280x1024x30", {}},
    {"24-bit DirectColor", "1280x1024x24", {"-cc", "5"}},
};

const std::vector<std::string> unset_env = {"MOSSKIT_THEME", "MOSSKIT_RENDER_MODE", "MOSSKIT_NO_CACHE",
                                            "MOSSKIT_ROUNDED"};

}  // namespace

// The title's strip never changes while the program watches, so there the screenshot and the
// test's last read show the same pixels; the rows below follow the live data, yet every
// colour of the screenshot is one that the window showed.
TEST(Visuals, ThePngHoldsWhatTheWindowShowsOnEveryScreen) {
    const int width = 960, height = 150, title_rows = 39;
    for (const ScreenCase& s : screens) {
        for (const char* theme : {"github-dark", "solarized-light"}) {
            SCOPED_TRACE(std::string(s.name) + " " + theme);
            test_support::PrivateXvfb server({s.spec}, s.options);
            ASSERT_FALSE(server.display_name().empty());
            Connection c = watching_connection(server.display_name());
            ASSERT_NE(c.display, nullptr);
            std::string shot = test_support::make_temp_dir() + "/shot.png";
            App app({"--theme", theme, "--geometry", "960x150", "--screenshot", shot},
                    {{"DISPLAY", server.display_name()}}, unset_env);
            Window w = find_window(c.display, app_title);
            ASSERT_NE(w, 0u) << app.err();
            WindowReads window = read_until_exit(c.display, w, app, width, height);
            EXPECT_EQ(app.wait_exit(), 0) << app.err();
            EXPECT_EQ(app.err(), "screenshot written to " + shot + "\n");
            int got_w = 0, got_h = 0;
            Bytes png = test_support::decode_png_rgb(shot, got_w, got_h);
            ASSERT_EQ(got_w, width);
            ASSERT_EQ(got_h, height);
            ASSERT_FALSE(window.last.empty());
            EXPECT_EQ(differing_pixels(rows_of(png, width, 0, 0, width, title_rows),
                                       rows_of(window.last, width, 0, 0, width, title_rows)),
                      0u);
            std::size_t unseen = 0;
            for (std::size_t i = 0; i < png.size(); i += 3)
                unseen += window.colours.count(packed(&png[i])) ? 0 : 1;
            EXPECT_EQ(unseen, 0u) << "pixels of colours the window never showed";
        }
    }
}

// Larger than the 1280 x 1024 screen: the PNG is window-sized, the part on the screen is what
// the window shows there, and everything beyond the frame is the window's background.
TEST(Visuals, AWindowLargerThanTheScreenIsCapturedWhole) {
    const char* display_name = std::getenv("DISPLAY");
    ASSERT_NE(display_name, nullptr);
    Connection c = watching_connection(display_name);
    ASSERT_NE(c.display, nullptr);
    const int width = 2000, height = 1500;
    std::string shot = test_support::make_temp_dir() + "/big.png";
    App app({"--geometry", "2000x1500", "--screenshot", shot}, {}, unset_env);
    Window w = find_window(c.display, app_title);
    ASSERT_NE(w, 0u) << app.err();
    // The title strip, as far as the screen shows it (the window starts at 21, 21 inside its border).
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(c.display, w, DefaultRootWindow(c.display), 0, 0, &rx, &ry, &child);
    const int visible = DisplayWidth(c.display, 0) - rx;
    Bytes strip;
    for (double deadline = now_seconds() + test_support::with_slack(10.0); now_seconds() < deadline;) {
        Bytes now = read_window(c.display, w, 0, 0, visible, 40);
        if (now.empty()) break;
        strip = now;
        sleep_seconds(0.02);
    }
    EXPECT_EQ(app.wait_exit(), 0) << app.err();
    EXPECT_EQ(app.err(), "screenshot written to " + shot + "\n");
    int got_w = 0, got_h = 0;
    Bytes png = test_support::decode_png_rgb(shot, got_w, got_h);
    ASSERT_EQ(got_w, width);
    ASSERT_EQ(got_h, height);
    ASSERT_FALSE(strip.empty());
    EXPECT_EQ(differing_pixels(rows_of(png, width, 0, 0, visible, 40), strip), 0u);
    // Beyond the widgets and their shadows, right and below, off the screen too: white.
    std::size_t not_background = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (x < 1000 && y < 700) continue;
            const unsigned char* p = &png[(static_cast<std::size_t>(y) * width + x) * 3];
            if (p[0] != 255 || p[1] != 255 || p[2] != 255) ++not_background;
        }
    EXPECT_EQ(not_background, 0u);
}

namespace {

// What a screen shows for each colour of a reference frame: the colour the program asks for
// (its 8-bit channels as the high bytes of X's components), as the colormap names the answer.
Bytes as_shown_on(Display* d, const Bytes& reference) {
    std::map<std::uint32_t, unsigned long> pixel_of;
    std::vector<unsigned long> pixels;
    for (std::size_t i = 0; i < reference.size(); i += 3) {
        std::uint32_t colour = packed(&reference[i]);
        if (!pixel_of.count(colour)) {
            XColor c{};
            c.red = static_cast<unsigned short>(reference[i] << 8);
            c.green = static_cast<unsigned short>(reference[i + 1] << 8);
            c.blue = static_cast<unsigned short>(reference[i + 2] << 8);
            c.flags = DoRed | DoGreen | DoBlue;
            XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c);
            pixel_of[colour] = c.pixel;
        }
        pixels.push_back(pixel_of[colour]);
    }
    return colours_of(d, pixels);
}

// The private server's display for this process and the xdotool it runs, while it lives.
struct DisplayVariable {
    explicit DisplayVariable(const std::string& name) : saved(std::getenv("DISPLAY")) {
        setenv("DISPLAY", name.c_str(), 1);
    }
    ~DisplayVariable() { setenv("DISPLAY", saved.c_str(), 1); }
    std::string saved;
};

}  // namespace

// The example data's frame on each screen: on 30 bits the rounded look shows the 24-bit
// reference exactly, and the flat look on 8, 16 and 30 bits shows the reference's colours as
// near as that screen can show them.
TEST(Visuals, TheWindowShowsTheReferenceColoursOnEveryScreen) {
    const int width = 960, height = 680;
    struct Case {
        const char* name;
        std::string screen;
        const char* reference;
        bool rounded;
    } const cases[] = {
        {"30-bit rounded", "1280x1024x30", "github-dark-rounded-example", true},
        {"30-bit flat", "1280x1024x30", "github-dark-flat-example", false},
        {"16-bit flat", "1280x1024x16", "github-dark-flat-example", false},
        {"8-bit flat", "1280x1024x8", "github-dark-flat-example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::PrivateXvfb server({c.screen});
        ASSERT_FALSE(server.display_name().empty());
        DisplayVariable variable(server.display_name());
        Connection x = watching_connection(server.display_name());
        ASSERT_NE(x.display, nullptr);
        int ref_w = 0, ref_h = 0;
        Bytes reference = test_support::decode_png_rgb(
            test_support::fixture_path("frames/" + std::string(c.reference) + ".png"), ref_w, ref_h);
        ASSERT_EQ(ref_w, width);
        ASSERT_EQ(ref_h, height);
        Bytes expected = as_shown_on(x.display, reference);

        ASSERT_TRUE(xdotool({"mousemove", "1270", "1010"}));  // outside the window
        std::vector<std::pair<std::string, std::string>> env;
        if (!c.rounded) env.push_back({"MOSSKIT_ROUNDED", "off"});
        App app({"--theme", "github-dark"}, env, unset_env);
        Window w = find_window(x.display, app_title);
        ASSERT_NE(w, 0u) << app.err();
        ASSERT_TRUE(app.wait_for_out("--- sample 1: ")) << app.err();
        ASSERT_TRUE(click_at(x.display, w, 520, 562));  // "Show example data"
        ASSERT_TRUE(app.wait_for_out("example: ok")) << app.out();
        ASSERT_TRUE(xdotool({"mousemove", "1270", "1010"}));
        std::size_t differ = 0;
        for (double deadline = now_seconds() + test_support::with_slack(3.0); now_seconds() < deadline;
             sleep_seconds(0.05)) {
            differ = differing_pixels(read_window(x.display, w, 0, 0, width, height), expected);
            if (differ == 0) break;
        }
        EXPECT_EQ(differ, 0u);
        send_close_request(x.display, w);
        EXPECT_EQ(app.wait_exit(), 0);
    }
}
