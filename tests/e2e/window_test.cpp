// The real window on a real X server: title, size and place, the close request, and the
// colours every theme gives the window, its styles and its widgets.
#include <gtest/gtest.h>

#include "tests/e2e/live_app.hpp"

#include "shell/themes.hpp"

using namespace live_app;

namespace {

using test_support::Connection;

struct GeometryCase {
    std::vector<std::string> args;
    Geometry expected;
};

// The rightmost window column where the status line's text has a pixel: the text is drawn
// left-aligned over the plain background, which its band shows at its right end.
int status_text_end(Display* d, Window w) {
    XImage* image = XGetImage(d, w, 20, 40, 920, 26, AllPlanes, ZPixmap);
    if (!image) return 0;
    unsigned long background = XGetPixel(image, 915, 13);
    int end = 0;
    for (int y = 0; y < 26; ++y)
        for (int x = 919; x > end; --x)
            if (XGetPixel(image, x, y) != background) end = x;
    XDestroyImage(image);
    return 20 + end;
}

// Waits for the window and for the first live sample, so the frame is complete: the report
// is printed before the frame that shows it, whose status line "watching live (sample 1: ...)"
// reaches much further right than the texts before it.
Window settled_window(App& app, Display* d) {
    Window w = find_window(d, app_title);
    EXPECT_NE(w, 0u) << app.err();
    EXPECT_TRUE(app.wait_for_out("--- sample 1: ")) << app.out() << app.err();
    double deadline = now_seconds() + test_support::with_slack(3.0);
    while (w && status_text_end(d, w) < 270 && now_seconds() < deadline) sleep_seconds(0.02);
    EXPECT_GE(w ? status_text_end(d, w) : 0, 270) << "the first sample's frame was not drawn";
    return w;
}

}  // namespace

TEST(MainWindow, TitleSizeAndPlaceFollowTheCommandLine) {
    const GeometryCase cases[] = {
        {{}, {20, 20, 960, 680}},
        {{"--geometry", "1200x800"}, {20, 20, 1200, 800}},
        {{"--geometry=300x200"}, {20, 20, 300, 200}},
        // Everything from --logic on is the application's and changes nothing here.
        {{"--logic", "--help", "--geometry", "300x200"}, {20, 20, 960, 680}},
        {{"--fullscreen"}, {0, 0, 1278, 1022}},
    };
    Connection c;
    ASSERT_NE(c.display, nullptr);
    for (const GeometryCase& gc : cases) {
        App app(gc.args);
        Window w = find_window(c.display, app_title);
        ASSERT_NE(w, 0u) << "args[0]=" << (gc.args.empty() ? "" : gc.args[0]) << " " << app.err();
        Geometry g = window_geometry(c.display, w);
        EXPECT_EQ(g.x, gc.expected.x);
        EXPECT_EQ(g.y, gc.expected.y);
        EXPECT_EQ(g.width, gc.expected.width);
        EXPECT_EQ(g.height, gc.expected.height);
        send_close_request(c.display, w);
        EXPECT_EQ(app.wait_exit(), 0);
    }
}

TEST(MainWindow, FullscreenOnAFullHdScreenLeavesRoomForTheBorder) {
    PrivateXvfb server("1920x1080x24");
    ASSERT_FALSE(server.display_name().empty()) << "could not start a second Xvfb";
    Connection c(server.display_name());
    ASSERT_NE(c.display, nullptr);
    App app({"--fullscreen"}, {{"DISPLAY", server.display_name()}});
    Window w = find_window(c.display, app_title);
    ASSERT_NE(w, 0u) << app.err();
    Geometry g = window_geometry(c.display, w);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.width, 1918u);
    EXPECT_EQ(g.height, 1078u);
    send_close_request(c.display, w);
    EXPECT_EQ(app.wait_exit(), 0);
}

TEST(MainWindow, WithoutADisplayNothingIsOpenedEvenWhenLogging) {
    std::string dir = test_support::make_temp_dir();
    test_support::RunOptions options;
    options.unset_env = {"DISPLAY"};
    test_support::RunResult r = test_support::run_taskheat({"--logging", dir + "/logs/run.csv"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "taskheat: cannot open display\n");
    EXPECT_NE(access((dir + "/logs").c_str(), F_OK), 0) << "the log was opened before the display";
}

TEST(MainWindow, CloseRequestEndsTheRunWithStatusZero) {
    Connection c;
    ASSERT_NE(c.display, nullptr);
    App app;
    Window w = settled_window(app, c.display);
    ASSERT_NE(w, 0u);
    // Another client message must not end the run.
    XEvent other{};
    other.xclient.type = ClientMessage;
    other.xclient.window = w;
    other.xclient.message_type = XInternAtom(c.display, "WM_PROTOCOLS", False);
    other.xclient.format = 32;
    other.xclient.data.l[0] = static_cast<long>(XInternAtom(c.display, "WM_TAKE_FOCUS", False));
    XSendEvent(c.display, w, False, NoEventMask, &other);
    XFlush(c.display);
    EXPECT_EQ(app.wait_exit(0.5), -1);

    send_close_request(c.display, w);
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(app.err(), "");
}

namespace {

// Window points that show one colour each (window coordinates).
constexpr int background_x = 5, background_y = 5;     // nothing paints here
constexpr int table_x = 600, table_y = 515;           // table body below the last of 10 rows
constexpr int selected_x = 900, selected_y = 330;     // first (selected) row, right of the text
constexpr int grid_x = 900, grid_y = 340;             // line under the first row
constexpr int entry_x = 125, entry_y = 562;           // top-count entry, right of "10"
constexpr int button_x = 210;                         // Refresh button, above and below its caption
constexpr int button_top = 549, button_bottom = 575;  // rows inside the button
constexpr int below_button_y = 583;                   // under the button: shadow or background

struct Colours {
    std::uint32_t background, text, panel, selection, border;
};

// The colour the theme shows in the slot, as the widgets look it up.
std::uint32_t slot(const mosskit::Theme& t, mosskit::ThemeSlot s) {
    const mosskit::Rgb c = mosskit::theme_colour_or(mosskit::theme_slot(&t, s), {0, 0, 0});
    return rgb(c.r, c.g, c.b);
}

Colours theme_colours(const mosskit::Theme& t) {
    using mosskit::ThemeSlot;
    return {slot(t, ThemeSlot::background), slot(t, ThemeSlot::text), slot(t, ThemeSlot::panel),
            slot(t, ThemeSlot::selection), slot(t, ThemeSlot::border)};
}

// True when some pixel of the title band has exactly this colour (core fonts draw unblended).
bool title_has_colour(Display* d, Window w, std::uint32_t colour) {
    XImage* image = XGetImage(d, w, 20, 12, 920, 26, AllPlanes, ZPixmap);
    if (!image) return false;
    bool found = false;
    for (int y = 0; y < 26 && !found; ++y)
        for (int x = 0; x < 920 && !found; ++x)
            found = (static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF) == colour;
    XDestroyImage(image);
    return found;
}

void expect_theme_colours(Display* d, Window w, const Colours& c, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(pixel_at(d, w, background_x, background_y), c.background);
    EXPECT_EQ(pixel_at(d, w, table_x, table_y), c.panel);
    EXPECT_EQ(pixel_at(d, w, selected_x, selected_y), c.selection);
    EXPECT_EQ(pixel_at(d, w, grid_x, grid_y), c.border);
    EXPECT_TRUE(title_has_colour(d, w, c.text));
}

}  // namespace

// Each look as a run asks for it, and what its button and the band below it must show.
struct Look {
    const char* name;
    std::vector<std::string> args;  // the theme's name follows the last one
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset_env;
    bool rounded;
};

TEST(MainWindow, EveryThemeColoursWindowWidgetsInEitherLook) {
    Connection c;
    ASSERT_NE(c.display, nullptr);
    const Look looks[] = {
        {"flat", {"--theme"}, {{"MOSSKIT_ROUNDED", "off"}}, {}, false},
        {"rounded", {"--theme="}, {}, {"MOSSKIT_ROUNDED"}, true},
    };
    for (const Look& look : looks) {
        for (const mosskit::Theme& theme : mosskit::theme_table()) {
            std::string what = std::string(theme.name) + ", " + look.name;
            std::vector<std::string> args = look.args;
            if (args.back().ends_with('='))
                args.back() += theme.name;
            else
                args.push_back(theme.name);
            App app(args, look.env, look.unset_env);
            Window w = settled_window(app, c.display);
            ASSERT_NE(w, 0u) << what;
            Colours colours = theme_colours(theme);
            expect_theme_colours(c.display, w, colours, what);
            std::uint32_t top = pixel_at(c.display, w, button_x, button_top);
            std::uint32_t bottom = pixel_at(c.display, w, button_x, button_bottom);
            std::uint32_t below = pixel_at(c.display, w, button_x, below_button_y);
            if (look.rounded) {
                // A top-to-bottom gradient on the button and a soft shadow under it.
                EXPECT_NE(top, bottom) << what;
                EXPECT_NE(below, colours.background) << what;
            } else {
                // The style's fill is one plain colour, and nothing is cast below.
                EXPECT_EQ(pixel_at(c.display, w, entry_x, entry_y), colours.panel) << what;
                EXPECT_EQ(top, colours.panel) << what;
                EXPECT_EQ(bottom, colours.panel) << what;
                EXPECT_EQ(below, colours.background) << what;
            }
            send_close_request(c.display, w);
            EXPECT_EQ(app.wait_exit(), 0) << what;
        }
    }
}

TEST(MainWindow, WithoutAThemeTheBuiltInColoursAndTheFlatLookStay) {
    Connection c;
    ASSERT_NE(c.display, nullptr);
    // MOSSKIT_ROUNDED cannot switch the look on without a theme.
    App app({}, {{"MOSSKIT_ROUNDED", "on"}}, {"MOSSKIT_THEME"});
    Window w = settled_window(app, c.display);
    ASSERT_NE(w, 0u);
    Colours builtin{rgb(255, 255, 255), rgb(20, 20, 20), rgb(255, 255, 255), rgb(180, 205, 240),
                    rgb(215, 215, 215)};
    expect_theme_colours(c.display, w, builtin, "no theme");
    EXPECT_EQ(pixel_at(c.display, w, button_x, button_top), rgb(225, 225, 225));
    EXPECT_EQ(pixel_at(c.display, w, button_x, button_bottom), rgb(225, 225, 225));
    EXPECT_EQ(pixel_at(c.display, w, button_x, below_button_y), rgb(255, 255, 255));
    send_close_request(c.display, w);
    EXPECT_EQ(app.wait_exit(), 0);
}

TEST(MainWindow, UncoveredWindowIsRepairedInEveryRenderMode) {
    Connection c;
    ASSERT_NE(c.display, nullptr);
    for (const char* mode : {"immediate", "dirty", "retained"}) {
        App app({"--render-mode", mode, "--theme", "nord"});
        Window w = settled_window(app, c.display);
        ASSERT_NE(w, 0u) << mode;
        std::uint32_t before = pixel_at(c.display, w, selected_x, selected_y);
        // Cover the table with a black window of our own, then take it away.
        Window cover =
            XCreateSimpleWindow(c.display, DefaultRootWindow(c.display), 100, 300, 900, 300, 0, 0, 0);
        XSetWindowAttributes a;
        a.override_redirect = True;
        XChangeWindowAttributes(c.display, cover, CWOverrideRedirect, &a);
        XMapRaised(c.display, cover);
        XSync(c.display, False);
        sleep_seconds(0.2);
        XDestroyWindow(c.display, cover);
        XSync(c.display, False);
        EXPECT_EQ(pixel_soon(c.display, w, selected_x, selected_y, before), before) << mode;
        EXPECT_EQ(pixel_at(c.display, w, table_x, table_y), rgb(0x3b, 0x42, 0x52)) << mode;
        send_close_request(c.display, w);
        EXPECT_EQ(app.wait_exit(), 0) << mode;
    }
}

TEST(MainWindow, ResizingKeepsTheLayoutInPlace) {
    Connection c;
    ASSERT_NE(c.display, nullptr);
    App app({"--theme", "monokai"});
    Window w = settled_window(app, c.display);
    ASSERT_NE(w, 0u);
    XResizeWindow(c.display, w, 600, 400);
    XSync(c.display, False);
    Geometry g = window_geometry(c.display, w);
    EXPECT_EQ(g.width, 600u);
    EXPECT_EQ(g.height, 400u);
    // The first table row is still drawn at its fixed place, selected.
    EXPECT_EQ(pixel_soon(c.display, w, 500, selected_y, rgb(0x49, 0x48, 0x3e)), rgb(0x49, 0x48, 0x3e));
    EXPECT_EQ(pixel_at(c.display, w, 500, grid_y), rgb(0x75, 0x71, 0x5e));
    send_close_request(c.display, w);
    EXPECT_EQ(app.wait_exit(), 0);
}

TEST(MainWindow, RowPickedInTheTableLastsUntilTheNextSample) {
    Connection c;
    ASSERT_NE(c.display, nullptr);
    // Flat look: in the rounded one the header casts a shadow on an unselected first row.
    App app({"--theme", "nord"}, {{"MOSSKIT_ROUNDED", "0"}});
    Window w = settled_window(app, c.display);
    ASSERT_NE(w, 0u);
    const std::uint32_t selection = rgb(0x43, 0x4c, 0x5e), panel = rgb(0x3b, 0x42, 0x52);
    const int third_row_y = selected_y + 2 * 18;
    // Right after a sample, so the click lands well before the next one.
    int samples = App::count(app.out(), "--- sample ");
    ASSERT_TRUE(app.wait_for_out("--- sample ", 3.0, samples + 1));
    ASSERT_TRUE(click_at(c.display, w, 700, third_row_y));
    EXPECT_EQ(pixel_soon(c.display, w, selected_x, third_row_y, selection), selection);
    EXPECT_EQ(pixel_soon(c.display, w, selected_x, selected_y, panel), panel);
    // Park the pointer outside the window so the next sample is not postponed.
    ASSERT_TRUE(xdotool({"mousemove", "1200", "1000"}));
    ASSERT_TRUE(app.wait_for_out("--- sample ", 3.0, samples + 2));
    EXPECT_EQ(pixel_soon(c.display, w, selected_x, selected_y, selection), selection);
    EXPECT_EQ(pixel_soon(c.display, w, selected_x, third_row_y, panel), panel);
    send_close_request(c.display, w);
    EXPECT_EQ(app.wait_exit(), 0);
}
