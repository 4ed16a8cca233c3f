// The whole window, pixel for pixel, against reference frames kept in tests/fixtures/frames/:
// every theme in the rounded and the flat look and no theme, showing the example data, with
// the crosshair over the chart and with a button held down, in every render mode and after an
// Expose. A change of structure or of X traffic must leave every one of these frames as it is.
//
// TASKHEAT_UPDATE_FRAMES=1 writes the frames instead of comparing them; TASKHEAT_FRAMES_BINARY
// names another taskheat build to run (the build before a change, to capture its frames).
#include <gtest/gtest.h>

#include "tests/e2e/live_app.hpp"

#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/themes.hpp"

using namespace live_app;

namespace {

using test_support::Connection;

constexpr int frame_width = 960, frame_height = 680;
// Window points: the "Show example data" and Refresh buttons, a point over the chart's plot,
// and a place on the window background that no widget covers.
constexpr int example_x = 520, example_y = 562;
constexpr int refresh_x = 210, refresh_y = 562;
constexpr int chart_x = 480, chart_y = 180;
constexpr int blank_x = 950, blank_y = 670;

bool updating() {
    const char* v = std::getenv("TASKHEAT_UPDATE_FRAMES");
    return v && std::string(v) == "1";
}

std::string binary() {
    const char* v = std::getenv("TASKHEAT_FRAMES_BINARY");
    return v && *v ? v : test_support::taskheat_binary();
}

std::string frame_path(const std::string& name) {
    return test_support::fixture_path("frames/" + name + ".png");
}

// The window as packed RGB, or empty when it cannot be read.
std::vector<unsigned char> capture(Display* d, Window w) {
    XImage* image = XGetImage(d, w, 0, 0, frame_width, frame_height, AllPlanes, ZPixmap);
    std::vector<unsigned char> rgb;
    if (!image) return rgb;
    rgb.reserve(frame_width * frame_height * 3);
    for (int y = 0; y < frame_height; ++y)
        for (int x = 0; x < frame_width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            rgb.push_back(static_cast<unsigned char>(p >> 16));
            rgb.push_back(static_cast<unsigned char>(p >> 8));
            rgb.push_back(static_cast<unsigned char>(p));
        }
    XDestroyImage(image);
    return rgb;
}

bool write_png(const std::string& path, const std::vector<unsigned char>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = frame_width;
    image.height = frame_height;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// How the window differs from the reference: empty when it is the same.
std::string difference(const std::vector<unsigned char>& reference, const std::vector<unsigned char>& now) {
    if (reference.size() != now.size()) return "sizes differ (" + std::to_string(now.size()) + " bytes)";
    std::size_t differ = 0, first = 0;
    for (std::size_t i = 0; i < reference.size(); i += 3)
        if (reference[i] != now[i] || reference[i + 1] != now[i + 1] || reference[i + 2] != now[i + 2]) {
            if (differ++ == 0) first = i / 3;
        }
    if (differ == 0) return "";
    return std::to_string(differ) + " pixels differ, the first at (" + std::to_string(first % frame_width) +
           "," + std::to_string(first / frame_width) + ")";
}

// Compares the window with a reference frame, waiting a little for the frame that is due; in
// update mode writes the frame once it has been still for a moment.
void expect_frame(Display* d, Window w, const std::string& name) {
    SCOPED_TRACE(name);
    if (updating()) {
        sleep_seconds(0.6);
        std::vector<unsigned char> now = capture(d, w);
        ASSERT_FALSE(now.empty());
        ASSERT_TRUE(write_png(frame_path(name), now)) << frame_path(name);
        return;
    }
    int width = 0, height = 0;
    std::vector<unsigned char> reference = test_support::decode_png_rgb(frame_path(name), width, height);
    ASSERT_EQ(width, frame_width) << "missing reference " << frame_path(name);
    ASSERT_EQ(height, frame_height);
    std::string diff;
    double deadline = now_seconds() + test_support::with_slack(3.0);
    do {
        diff = difference(reference, capture(d, w));
        if (diff.empty()) return;
        sleep_seconds(0.05);
    } while (now_seconds() < deadline);
    ADD_FAILURE() << name << ": " << diff;
}

// Covers the whole window with another client's window and takes it away again.
void cover_and_uncover(Display* d, Window w) {
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), rx, ry, frame_width, frame_height, 0, 0, 0);
    XSetWindowAttributes a;
    a.override_redirect = True;
    XChangeWindowAttributes(d, cover, CWOverrideRedirect, &a);
    XMapRaised(d, cover);
    XSync(d, False);
    sleep_seconds(0.2);
    XDestroyWindow(d, cover);
    XSync(d, False);
}

struct FrameCase {
    std::string name;  // the reference frames are <name>-<state>.png
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    bool interaction;  // also the crosshair and a held button
};

std::vector<FrameCase> frame_cases() {
    std::vector<FrameCase> cases;
    cases.push_back({"no-theme", {}, {}, true});
    for (const mosskit::Theme& theme : mosskit::theme_table()) {
        cases.push_back({std::string(theme.name) + "-rounded", {"--theme", theme.name}, {}, true});
        cases.push_back({std::string(theme.name) + "-flat",
                         {"--theme", theme.name},
                         {{"MOSSKIT_ROUNDED", "off"}},
                         false});
    }
    return cases;
}

// Runs one case: the example data, then (when asked) the crosshair and a held button.
void check_case(Display* d, const FrameCase& fc, const std::string& reference) {
    SCOPED_TRACE(fc.name);
    ASSERT_TRUE(xdotool({"mousemove", "1270", "1010"}));  // outside the window
    std::vector<std::string> env_unset = {"MOSSKIT_THEME", "MOSSKIT_RENDER_MODE", "MOSSKIT_NO_CACHE"};
    if (fc.env.empty()) env_unset.push_back("MOSSKIT_ROUNDED");
    App app(fc.args, fc.env, env_unset, binary());
    Window w = find_window(d, app_title);
    ASSERT_NE(w, 0u) << app.err();
    ASSERT_TRUE(app.wait_for_out("--- sample 1: ")) << app.err();
    ASSERT_TRUE(click_at(d, w, example_x, example_y));
    ASSERT_TRUE(app.wait_for_out("example: ok")) << app.out();
    ASSERT_TRUE(xdotool({"mousemove", "1270", "1010"}));
    expect_frame(d, w, reference + "-example");
    if (fc.interaction) {
        // The crosshair comes and goes in frames of the chart alone.
        ASSERT_TRUE(move_to(d, w, chart_x, chart_y));
        expect_frame(d, w, reference + "-hover");
        ASSERT_TRUE(move_to(d, w, blank_x, blank_y));
        expect_frame(d, w, reference + "-example");
        ASSERT_TRUE(move_to(d, w, chart_x, chart_y));
        expect_frame(d, w, reference + "-hover");
        // A button held down: pressed on Refresh, released outside it so nothing is clicked.
        ASSERT_TRUE(move_to(d, w, refresh_x, refresh_y));
        ASSERT_TRUE(xdotool({"mousedown", "1"}));
        expect_frame(d, w, reference + "-pressed");
        ASSERT_TRUE(move_to(d, w, blank_x, blank_y));
        ASSERT_TRUE(xdotool({"mouseup", "1"}));
    }
    send_close_request(d, w);
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(app.err(), "");
}

}  // namespace

TEST(Frames, EveryLookShowsItsReferenceFrames) {
    Connection c;
    ASSERT_NE(c.display, nullptr);
    for (const FrameCase& fc : frame_cases()) check_case(c.display, fc, fc.name);
}

// The render modes differ in how they repair, never in what a finished frame shows; each one
// also answers a whole-window Expose with the same frame.
TEST(Frames, EveryRenderModeShowsTheSameFramesAndRepairsThem) {
    if (updating()) GTEST_SKIP() << "the references come from the default mode";
    Connection c;
    ASSERT_NE(c.display, nullptr);
    for (const char* mode : {"immediate", "dirty", "retained", "prerender"}) {
        for (const char* look : {"nord-rounded", "nord-flat", "no-theme"}) {
            SCOPED_TRACE(std::string(mode) + " " + look);
            std::vector<std::string> args = {"--render-mode", mode};
            std::vector<std::pair<std::string, std::string>> env;
            if (std::string(look) != "no-theme") args.insert(args.end(), {"--theme", "nord"});
            if (std::string(look) == "nord-flat") env.push_back({"MOSSKIT_ROUNDED", "off"});
            std::vector<std::string> env_unset = {"MOSSKIT_THEME", "MOSSKIT_RENDER_MODE", "MOSSKIT_NO_CACHE"};
            if (env.empty()) env_unset.push_back("MOSSKIT_ROUNDED");
            ASSERT_TRUE(xdotool({"mousemove", "1270", "1010"}));
            App app(args, env, env_unset, binary());
            Window w = find_window(c.display, app_title);
            ASSERT_NE(w, 0u) << app.err();
            ASSERT_TRUE(app.wait_for_out("--- sample 1: ")) << app.err();
            ASSERT_TRUE(click_at(c.display, w, example_x, example_y));
            ASSERT_TRUE(app.wait_for_out("example: ok")) << app.out();
            ASSERT_TRUE(xdotool({"mousemove", "1270", "1010"}));
            expect_frame(c.display, w, std::string(look) + "-example");
            if (std::string(look) != "nord-flat") {  // the flat look has no crosshair reference
                ASSERT_TRUE(move_to(c.display, w, chart_x, chart_y));
                expect_frame(c.display, w, std::string(look) + "-hover");
                ASSERT_TRUE(move_to(c.display, w, blank_x, blank_y));
                expect_frame(c.display, w, std::string(look) + "-example");
            }
            cover_and_uncover(c.display, w);
            expect_frame(c.display, w, std::string(look) + "-example");
            send_close_request(c.display, w);
            EXPECT_EQ(app.wait_exit(), 0);
        }
    }
}
