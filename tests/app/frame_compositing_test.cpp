// The main window's frame in every look: the rounded boxes blended on the client over its copy
// of the frame must give exactly the pixels of blending over pixels read back, no box may lie
// over anything that copy does not know, and a frame that shows the same sends no new box.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "app/commands.hpp"
#include "app/event_loop.hpp"
#include "app/frames.hpp"
#include "app/main_window.hpp"
#include "draw/colour_cache.hpp"
#include "draw/frame_canvas.hpp"
#include "draw/retained_copy.hpp"
#include "draw/rounded_blit.hpp"
#include "shell/app_options.hpp"
#include "shell/themes.hpp"
#include "shell/x_errors.hpp"
#include "tests/support/test_support.hpp"

namespace taskheat {
namespace {

using Pixels = std::vector<std::uint32_t>;

struct Look {
    const mosskit::Theme* theme;  // none: the plain look
    bool rounded;
    std::string name() const {
        return std::string(theme ? theme->name : "no-theme") +
               (theme ? (rounded ? "-rounded" : "-flat") : "");
    }
};

std::vector<Look> every_look() {
    std::vector<Look> looks{{nullptr, false}};
    for (const mosskit::Theme& theme : mosskit::theme_table()) {
        looks.push_back({&theme, true});
        looks.push_back({&theme, false});
    }
    return looks;
}

Display* test_display() {
    static Display* display = [] {
        Display* d = test_support::open_test_display();
        mosskit::install_x_error_handler();
        return d;
    }();
    return display;
}

Application& test_app() {
    static Application app;
    return app;
}

// Builds the test's one application's window as main does for the look and shows the
// example data.
MainWindow& window_in(const Look& look) {
    if (look.rounded)
        unsetenv("MOSSKIT_ROUNDED");
    else
        setenv("MOSSKIT_ROUNDED", "off", 1);
    mosskit::rounded_style() = mosskit::RoundedStyle{};
    mosskit::set_current_theme(look.theme);
    mosskit::apply_rounded_style(look.theme);
    Display* d = test_display();
    int screen = DefaultScreen(d);
    unsigned long background = WhitePixel(d, screen);
    if (look.theme) background = mosskit::alloc_colour(d, screen, look.theme->colours[0]);
    static Window window = 0;
    if (!window) {
        window = XCreateSimpleWindow(d, RootWindow(d, screen), 20, 20, 960, 680, 1, BlackPixel(d, screen),
                                     background);
        XMapWindow(d, window);
    }
    Application& app = test_app();
    build_main_window(app.window, d, screen, window, DefaultGC(d, screen), background, 0, 0, look.theme);
    bind_buttons(app);
    show_example_data(app);
    return app.window;
}

Pixels read_frame(const MainWindow& w) {
    Pixels out;
    XImage* image = XGetImage(w.display, w.frame.pixmap, 0, 0, static_cast<unsigned>(w.frame.width),
                              static_cast<unsigned>(w.frame.height), AllPlanes, ZPixmap);
    if (!image) return out;
    for (int y = 0; y < w.frame.height; ++y)
        for (int x = 0; x < w.frame.width; ++x)
            out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
    XDestroyImage(image);
    return out;
}

std::size_t differing(const Pixels& a, const Pixels& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// The boxes of the last frame that had to read back, as "x0,y0-x1,y1" for the failure text.
std::string read_back_boxes(const std::vector<mosskit::FrameBox>& boxes) {
    std::string listed;
    for (const mosskit::FrameBox& b : boxes)
        if (b.read_back)
            listed += " " + std::to_string(b.x0) + "," + std::to_string(b.y0) + "-" + std::to_string(b.x1) +
                      "," + std::to_string(b.y1);
    return listed;
}

// The states a frame is compared in: the example data, the crosshair over the plot, a held button.
struct State {
    const char* name;
    void (*set)(MainWindow& w);
};

const State states[] = {
    {"example",
     [](MainWindow& w) {
         w.chart.hovering = false;
         w.refresh_button.pressed = false;
     }},
    {"hover",
     [](MainWindow& w) {
         w.chart.hovering = true;
         w.chart.hover_x = 400;
         w.chart.hover_y = 150;
     }},
    {"pressed",
     [](MainWindow& w) {
         w.chart.hovering = false;
         w.refresh_button.pressed = true;
     }},
};

TEST(FrameCompositing, ClientBlendingGivesThePixelsOfReadingBackInEveryLook) {
    ASSERT_NE(test_display(), nullptr);
    for (const Look& look : every_look()) {
        MainWindow& w = window_in(look);
        for (const State& state : states) {
            SCOPED_TRACE(look.name() + " " + state.name);
            state.set(w);
            std::vector<mosskit::FrameBox> boxes;
            mosskit::trace_frame_boxes(&boxes);
            paint_main_window(w);
            mosskit::trace_frame_boxes(nullptr);
            Pixels client = read_frame(w);
            EXPECT_EQ(read_back_boxes(boxes), "") << "boxes over pixels the frame's copy does not know";
            // Nine boxes in the rounded look: the chart, four column heads, the entry, three buttons.
            EXPECT_EQ(boxes.size(), look.rounded ? 9u : 0u);
            mosskit::attach_frame_canvas(nullptr);
            paint_main_window(w);
            Pixels read_back = read_frame(w);
            mosskit::attach_frame_canvas(&w.frame.canvas);
            ASSERT_FALSE(client.empty());
            EXPECT_EQ(differing(client, read_back), 0u);
        }
        w.refresh_button.pressed = false;
        w.chart.hovering = false;
    }
}

TEST(FrameCompositing, ARepeatedFrameUploadsNoNewBox) {
    ASSERT_NE(test_display(), nullptr);
    MainWindow& w = window_in({&mosskit::theme_table()[0], true});
    paint_main_window(w);
    const std::size_t uploads = w.frame.canvas.uploads;
    paint_main_window(w);
    paint_main_window(w);
    EXPECT_EQ(w.frame.canvas.uploads, uploads);
    // A held button looks different: its box is new once, and kept afterwards.
    w.refresh_button.pressed = true;
    paint_main_window(w);
    EXPECT_GT(w.frame.canvas.uploads, uploads);
    const std::size_t pressed_uploads = w.frame.canvas.uploads;
    w.refresh_button.pressed = false;
    paint_main_window(w);
    w.refresh_button.pressed = true;
    paint_main_window(w);
    EXPECT_EQ(w.frame.canvas.uploads, pressed_uploads);
    w.refresh_button.pressed = false;
}

// Every widget's lines, fills and text are noted as they are drawn: wherever the copy claims
// to know a pixel of the finished frame, the server holds exactly that pixel. Each pixel is
// resolved on its own, which is slow, so one theme in both looks stands for all, and every
// third pixel of each row, shifted by one from row to row, stands for its row: that still
// meets every line, whichever way it runs.
TEST(FrameCompositing, EveryPixelTheCopyKnowsIsTheFrames) {
    ASSERT_NE(test_display(), nullptr);
    const mosskit::Theme* theme = &mosskit::theme_table()[0];
    for (const Look& look : {Look{theme, true}, Look{theme, false}}) {
        MainWindow& w = window_in(look);
        for (const State& state : {states[0], states[1]}) {
            SCOPED_TRACE(look.name() + " " + state.name);
            state.set(w);
            paint_main_window(w);
            Pixels real = read_frame(w);
            ASSERT_EQ(real.size(), static_cast<std::size_t>(w.frame.width) * w.frame.height);
            std::size_t wrong = 0, known = 0, asked = 0;
            for (int y = 0; y < w.frame.height; ++y)
                for (int x = y % 3; x < w.frame.width; x += 3) {
                    ++asked;
                    if (std::optional<std::uint32_t> pixel = mosskit::canvas_pixel(w.frame.canvas, x, y)) {
                        ++known;
                        wrong += *pixel != real[static_cast<std::size_t>(y) * w.frame.width + x];
                    }
                }
            EXPECT_EQ(wrong, 0u);
            EXPECT_GT(known, asked / 2);  // the copy follows most of the frame
        }
        w.chart.hovering = false;
    }
}

// How many pixels of the window, as the server shows it, are not the frame's.
std::size_t window_differs(const MainWindow& w, const Pixels& frame) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(w.display, w.window, &attributes)) return frame.size();
    const int width = std::min(attributes.width, w.frame.width),
              height = std::min(attributes.height, w.frame.height);
    XImage* image = XGetImage(w.display, w.window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image || frame.size() != static_cast<std::size_t>(w.frame.width) * w.frame.height)
        return frame.size();
    std::size_t n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            n += (static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF) !=
                 frame[static_cast<std::size_t>(y) * w.frame.width + x];
    XDestroyImage(image);
    return n;
}

XMotionEvent motion_to(int x, int y) {
    XMotionEvent motion{};
    motion.x = x;
    motion.y = y;
    return motion;
}

XButtonEvent button_at(int x, int y, unsigned button) {
    XButtonEvent event{};
    event.x = x;
    event.y = y;
    event.button = button;
    return event;
}

// One input, as the event loop takes it.
struct Input {
    enum Kind { Motion, Leave, Press, Release, Key };
    const char* what;
    Kind kind;
    int x = 0, y = 0;
    unsigned button = 1;
    KeySym keysym = 0;
};

XKeyEvent key_of(const MainWindow& w, KeySym keysym) {
    XKeyEvent event{};
    event.type = KeyPress;
    event.display = w.display;
    event.window = w.window;
    event.keycode = XKeysymToKeycode(w.display, keysym);
    return event;
}

// Offers the input and returns the one widget it changed, asking for that widget's frame;
// presses and releases ask for the whole window (nullptr).
const mosskit::Widget* take(MainWindow& w, const Input& input) {
    const mosskit::Widget* changed = nullptr;
    XKeyEvent key = key_of(w, input.keysym);
    switch (input.kind) {
        case Input::Key:
            offer_key(w, key, &changed);
            break;
        case Input::Motion:
            if (offer_motion(w, motion_to(input.x, input.y))) changed = &motion_widget(w);
            break;
        case Input::Leave:
            if (offer_leave(w)) changed = &w.chart.base;
            break;
        case Input::Press:
            offer_press(w, button_at(input.x, input.y, input.button));
            break;
        case Input::Release:
            offer_release(w, button_at(input.x, input.y, input.button));
            break;
    }
    if (changed)
        request_widget_frame(w, *changed);
    else
        request_frame(w);
    return changed;
}

// The crosshair comes, moves (to the plot's corners too) and goes; the chart zoomed in is
// dragged; the entry's text is drag-selected.
const Input inputs[] = {
    {"the crosshair comes", Input::Motion, 480, 180},
    {"it moves", Input::Motion, 700, 120},
    {"to the plot's top left", Input::Motion, 80, 82},
    {"to its bottom right", Input::Motion, 925, 262},
    {"it goes over the table", Input::Motion, 480, 450},
    {"zoom in", Input::Press, 480, 180, 4},
    {"it comes back", Input::Motion, 480, 180},
    {"a drag begins", Input::Press, 480, 180},
    {"the drag pans", Input::Motion, 700, 180},
    {"the drag ends", Input::Release, 700, 180},
    {"the pointer leaves", Input::Leave},
    {"a press in the entry", Input::Press, 128, 562},
    {"the selection drags", Input::Motion, 79, 562},
    {"the selection ends", Input::Release, 79, 562},
    {"a digit", Input::Key, 0, 0, 1, XK_7},
    {"another", Input::Key, 0, 0, 1, XK_3},
    {"BackSpace", Input::Key, 0, 0, 1, XK_BackSpace},
    {"the caret left", Input::Key, 0, 0, 1, XK_Left},
    {"the caret home", Input::Key, 0, 0, 1, XK_Home},
    {"the caret end", Input::Key, 0, 0, 1, XK_End},
    {"the crosshair over the chart again", Input::Motion, 300, 200},
    {"it moves on", Input::Motion, 320, 120},
    {"a key while it shows", Input::Key, 0, 0, 1, XK_BackSpace},
    {"it moves once more", Input::Motion, 600, 230},
    {"it leaves the plot", Input::Motion, 600, 280},
    {"and comes back", Input::Motion, 610, 100},
    {"the pointer leaves again", Input::Leave},
};

// A known history that swings over its whole range, shown as a live view shows it.
void show_history(Application& app, int count) {
    app.model.top_history.clear();
    for (int i = 0; i < count; ++i) app.model.top_history.push_back(50 + 45 * std::sin(i * 0.9));
    refresh_views(app, current_row_count(app.window));
}

// What a whole repaint of the same state shows, for comparison. It changes nothing the frames
// showed, so the chart's kept picture stays as valid as they left it: the next frames take
// the same path as without the comparison.
Pixels whole_repaint(MainWindow& w) {
    const bool kept = w.frame.kept_chart.valid;
    paint_main_window(w);
    w.frame.kept_chart.valid = kept;
    return read_frame(w);
}

unsigned long requests_of_frame(MainWindow& w) {
    const unsigned long first = NextRequest(w.display);
    render_frame(w);
    return NextRequest(w.display) - first;
}

// The cases a test runs over: every look in the default mode, and the plain look and one
// theme's two looks in the other modes.
std::vector<std::pair<Look, mosskit::RenderMode>> looks_and_modes() {
    const std::vector<Look> looks = every_look();
    std::vector<std::pair<Look, mosskit::RenderMode>> cases;
    for (const Look& look : looks) cases.push_back({look, mosskit::RenderMode::Retained});
    for (std::size_t i = 0; i < 3; ++i)
        for (mosskit::RenderMode mode : {mosskit::RenderMode::Immediate, mosskit::RenderMode::Dirty})
            cases.push_back({looks[i], mode});
    return cases;
}

// A frame of the widgets an input changed redraws and copies only their part, and must leave
// the frame, the window and the frame's copy exactly as a whole repaint would: over the
// example data and over a chart of a full top history (there the wheel really zooms).
TEST(PartialFrames, AFrameOfTheChangedWidgetsShowsWhatAWholeRepaintShowsInEveryLookAndRenderMode) {
    ASSERT_NE(test_display(), nullptr);
    for (const auto& [look, mode] : looks_and_modes())
        for (int history : {0, static_cast<int>(top_history_limit)}) {
            mosskit::set_current_render_mode(mode);
            MainWindow& w = window_in(look);
            if (history > 0) show_history(test_app(), history);
            w.frame.mapped = true;
            request_frame(w);
            const unsigned long whole_requests = requests_of_frame(w);
            for (const Input& input : inputs) {
                SCOPED_TRACE(look.name() + " mode " + std::to_string(static_cast<int>(mode)) + " history " +
                             std::to_string(history) + ": " + input.what);
                const bool one_widget =
                    input.kind == Input::Motion || input.kind == Input::Leave || input.kind == Input::Key;
                ASSERT_EQ(take(w, input) != nullptr, one_widget) << "what it changed";
                const unsigned long requests = requests_of_frame(w);
                if (one_widget) {
                    EXPECT_LT(requests, whole_requests);
                }
                Pixels partial = read_frame(w);
                Pixels repainted = whole_repaint(w);
                ASSERT_FALSE(repainted.empty());
                EXPECT_EQ(differing(partial, repainted), 0u) << "in the frame";
                EXPECT_EQ(window_differs(w, repainted), 0u) << "in the window";
            }
        }
    mosskit::set_current_render_mode(mosskit::RenderMode::Retained);
}

// The frame's copy after frames of the chart alone: wherever it claims to know a pixel, the
// server's frame holds it (the same sampling as for a whole frame, over the chart's rows).
TEST(PartialFrames, TheFramesCopyStaysTrueAfterFramesOfOneWidget) {
    ASSERT_NE(test_display(), nullptr);
    const mosskit::Theme* theme = &mosskit::theme_table()[0];
    for (const Look& look : {Look{theme, true}, Look{theme, false}}) {
        SCOPED_TRACE(look.name());
        MainWindow& w = window_in(look);
        request_frame(w);
        render_frame(w);
        for (int x : {300, 500, 700}) {
            ASSERT_NE(take(w, {"along the plot", Input::Motion, x, 150}), nullptr);
            render_frame(w);
        }
        Pixels real = read_frame(w);
        ASSERT_EQ(real.size(), static_cast<std::size_t>(w.frame.width) * w.frame.height);
        std::size_t wrong = 0, known = 0;
        for (int y = 40; y < 320; ++y)
            for (int x = y % 3; x < w.frame.width; x += 3)
                if (std::optional<std::uint32_t> pixel = mosskit::canvas_pixel(w.frame.canvas, x, y)) {
                    ++known;
                    wrong += *pixel != real[static_cast<std::size_t>(y) * w.frame.width + x];
                }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(known, 0u);
        offer_leave(w);
    }
}

// A changed widget that now draws where it did not before (here: grown over the table)
// gets a whole repaint, not a frame cut to where it drew last time.
TEST(PartialFrames, AWidgetThatDrawsBeyondItsLastPlaceGetsAWholeFrame) {
    ASSERT_NE(test_display(), nullptr);
    for (const Look& look : {Look{&mosskit::theme_table()[0], true}, Look{nullptr, false}}) {
        SCOPED_TRACE(look.name());
        MainWindow& w = window_in(look);
        w.frame.mapped = true;
        request_frame(w);
        render_frame(w);
        w.chart.base.y1 += 60;
        request_widget_frame(w, w.chart.base);
        render_frame(w);
        Pixels partial = read_frame(w);
        paint_main_window(w);
        Pixels repainted = read_frame(w);
        w.chart.base.y1 -= 60;
        EXPECT_EQ(differing(partial, repainted), 0u);
        EXPECT_EQ(window_differs(w, repainted), 0u);
    }
}

// An exposure that comes while a frame of the chart alone is due is still repaired: that
// frame copies only the chart's part to the window.
TEST(PartialFrames, AnExposureIsRepairedWhenOnlyAWidgetsFrameIsDue) {
    ASSERT_NE(test_display(), nullptr);
    MainWindow& w = window_in({&mosskit::theme_table()[0], true});
    w.frame.mapped = true;
    request_frame(w);
    render_frame(w);
    XClearWindow(w.display, w.window);  // what the server shows of a window that was exposed
    XEvent expose{};
    expose.xexpose.type = Expose;
    expose.xexpose.display = w.display;
    expose.xexpose.window = w.window;
    expose.xexpose.width = w.frame.width;
    expose.xexpose.height = w.frame.height;
    XPutBackEvent(w.display, &expose);
    ASSERT_NE(take(w, {"onto the plot", Input::Motion, 480, 180}), nullptr);
    ASSERT_TRUE(frame_due(w, monotonic_ms()));
    ASSERT_TRUE(drain_events(w));
    render_frame(w);
    Pixels frame = read_frame(w);
    EXPECT_EQ(window_differs(w, frame), 0u);
    offer_leave(w);
}

// The wheel four times over the plot, then a drag that leaves the view starting past the
// middle of a slot, so the first point lies left of the plot and the last right of it.
void zoom_and_pan(MainWindow& w) {
    for (int i = 0; i < 4; ++i) offer_press(w, button_at(480, 180, 4));
    const double slot = mosskit::slot_width(w.chart);
    offer_press(w, button_at(600, 180, 1));
    offer_motion(w, motion_to(600 - static_cast<int>(slot * 1.7), 180));
    offer_release(w, button_at(600 - static_cast<int>(slot * 1.7), 180, 1));
    offer_leave(w);
}

// The plot's frame, both edges included, as the last paint laid it out.
mosskit::Area plot_of(const mosskit::Graph& g) {
    const mosskit::Widget& b = g.base;
    const int px = b.x0 + g.axis_width, py = b.y0 + 6;
    return {px, py, px + (b.x1 - b.x0 - g.axis_width - 8) + 1,
            py + (b.y1 - b.y0 - g.x_label_height - 12) + 1};
}

// Pixels where two frames differ, inside and outside an area.
struct Differences {
    std::size_t inside = 0, outside = 0;
};

Differences differences(const MainWindow& w, const Pixels& a, const Pixels& b, const mosskit::Area& area) {
    Differences d;
    for (int y = 0; y < w.frame.height; ++y)
        for (int x = 0; x < w.frame.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w.frame.width + x;
            if (a[i] == b[i]) continue;
            const bool in = x >= area.x0 && x < area.x1 && y >= area.y0 && y < area.y1;
            ++(in ? d.inside : d.outside);
        }
    return d;
}

// Pixels of rows y0 .. y1 - 1 (every third, shifted by one a row) that the frame's copy claims
// to know and the frame holds otherwise.
std::size_t copy_errors(const MainWindow& w, const Pixels& frame, int y0, int y1) {
    std::size_t wrong = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = y % 3; x < w.frame.width; x += 3)
            if (std::optional<std::uint32_t> pixel = mosskit::canvas_pixel(w.frame.canvas, x, y))
                wrong += *pixel != frame[static_cast<std::size_t>(y) * w.frame.width + x];
    return wrong;
}

// A zoomed and panned chart keeps its series inside the plot: the frame painted with the
// series in another colour differs only there. A frame of the chart alone over it (the
// crosshair comes, moves, goes) shows what a whole repaint shows.
TEST(ZoomedChart, TheSeriesStaysInsideThePlotAndPartialFramesMatchWholeOnesInEveryLookAndRenderMode) {
    ASSERT_NE(test_display(), nullptr);
    for (const auto& [look, mode] : looks_and_modes()) {
        SCOPED_TRACE(look.name() + " mode " + std::to_string(static_cast<int>(mode)));
        mosskit::set_current_render_mode(mode);
        MainWindow& w = window_in(look);
        w.frame.mapped = true;
        show_history(test_app(), 40);
        zoom_and_pan(w);
        const double start = w.chart.view_start;
        ASSERT_GT(start - std::floor(start), 0.5) << "the view starts past the middle of a slot";
        ASSERT_LT(w.chart.view_count, 20);
        paint_main_window(w);
        const Pixels red = read_frame(w);
        w.chart.series.at(0).rgb = {30, 200, 30};
        paint_main_window(w);
        const Pixels green = read_frame(w);
        w.chart.series.at(0).rgb = {200, 30, 30};
        ASSERT_EQ(red.size(), green.size());
        ASSERT_FALSE(red.empty());
        const Differences d = differences(w, red, green, plot_of(w.chart));
        EXPECT_EQ(d.outside, 0u) << "series pixels outside the plot";
        EXPECT_GT(d.inside, 0u) << "no series drawn";
        EXPECT_EQ(copy_errors(w, green, w.chart.base.y0, w.chart.base.y1), 0u) << "the frame's copy";

        request_frame(w);
        render_frame(w);
        for (const Input& input : {Input{"the crosshair comes", Input::Motion, 480, 180},
                                   Input{"near the plot's left edge", Input::Motion, 120, 150},
                                   Input{"the pointer leaves", Input::Leave}}) {
            SCOPED_TRACE(input.what);
            ASSERT_NE(take(w, input), nullptr);
            render_frame(w);
            const Pixels partial = read_frame(w);
            const Pixels repainted = whole_repaint(w);
            EXPECT_EQ(differing(partial, repainted), 0u) << "in the frame";
            EXPECT_EQ(window_differs(w, repainted), 0u) << "in the window";
        }
    }
    mosskit::set_current_render_mode(mosskit::RenderMode::Retained);
}

// Whether `work` made Xlib read anything from the server: a request that waits for a reply
// reads that reply, whose sequence number then counts as processed. Nothing else in a frame
// reads from the connection (the frame only flushes), so any advance means a round trip.
template <typename Work>
bool waits_for_a_reply(Display* d, Work&& work) {
    XSync(d, False);
    const unsigned long first = NextRequest(d);
    work();
    const bool waited = LastKnownRequestProcessed(d) >= first;
    XSync(d, False);
    return waited;
}

TEST(FrameTraffic, ASteadyStateFrameWaitsForNoReplyInAnyLookOrRenderMode) {
    ASSERT_NE(test_display(), nullptr);
    const mosskit::RenderMode modes[] = {mosskit::RenderMode::Immediate, mosskit::RenderMode::Dirty,
                                         mosskit::RenderMode::Retained};
    for (const Look& look : every_look()) {
        MainWindow& w = window_in(look);
        for (mosskit::RenderMode mode : modes) {
            SCOPED_TRACE(look.name() + " mode " + std::to_string(static_cast<int>(mode)));
            mosskit::set_current_render_mode(mode);
            w.frame.mapped = true;
            render_frame(w);  // the first frame of a look may load and upload what it needs
            EXPECT_FALSE(waits_for_a_reply(w.display, [&] { render_frame(w); }));
            w.chart.hovering = true;
            w.chart.hover_x = 500;
            w.chart.hover_y = 120;
            EXPECT_FALSE(waits_for_a_reply(w.display, [&] { render_frame(w); })) << "crosshair";
            w.chart.hovering = false;
            EXPECT_FALSE(waits_for_a_reply(w.display, [&] {
                mosskit::restore_exposed(w.window, 0, 0, 0, 0);
            })) << "expose";
        }
        mosskit::set_current_render_mode(mosskit::RenderMode::Retained);
    }
}

// The counting itself must see a round trip: blending over pixels read back makes them.
TEST(FrameTraffic, ReadingTheFrameBackIsSeenAsWaitingForReplies) {
    ASSERT_NE(test_display(), nullptr);
    MainWindow& w = window_in({&mosskit::theme_table()[0], true});
    render_frame(w);
    mosskit::attach_frame_canvas(nullptr);
    EXPECT_TRUE(waits_for_a_reply(w.display, [&] { render_frame(w); }));
    mosskit::attach_frame_canvas(&w.frame.canvas);
    EXPECT_TRUE(waits_for_a_reply(w.display, [&] {
        Window root;
        int x, y;
        unsigned width, height, border, depth;
        XGetGeometry(w.display, w.frame.pixmap, &root, &x, &y, &width, &height, &border, &depth);
    }));
}

}  // namespace
}  // namespace taskheat
