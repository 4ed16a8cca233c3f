// What a frame sends to the X server, counted by the proxy (bench/x_proxy, no delay) between
// this program's own main window and the benchmark's Xvfb, in the rounded and the flat look of
// github-dark and with no theme, showing the example data. Figures, each with _LOOK:
//   x_bytes_whole_frame: a whole repaint, copy to the window included;
//   x_bytes_chart_frame: a frame of a crosshair move, which redraws the chart alone (mean of 20);
//   x_bytes_per_move_full_chart: the same over a chart of a full top history (120 samples);
//   x_bytes_per_key: the frame of a digit typed into the Top: entry (mean of 20, each digit
//     taken back again by an unmeasured BackSpace);
//   x_bytes_widget_NAME: a frame of one widget alone, as a hover or a drag over it would ask for:
//     its part of the frame filled, it and whatever reaches into that part drawn again, and the
//     copy of that part to the window (title, status, chart, table, caption, top_entry, refresh,
//     stop, example, summary).
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/frames.hpp"
#include "app/main_window.hpp"
#include "bench/bench_support.hpp"
#include "bench/bench_window.hpp"
#include "bench/remote_session.hpp"
#include "draw/rounded_rect.hpp"
#include "shell/themes.hpp"

namespace {

using namespace taskheat_bench;

constexpr int window_width = 960;
constexpr int window_height = 680;
constexpr int moves = 20;
constexpr double sync_bytes = 4;  // the GetInputFocus request of each XSync

struct BytesLook {
    const char* name;
    const char* theme;  // nullptr: none
    bool rounded;
};

const BytesLook looks[] = {
    {"rounded", "github-dark", true}, {"flat", "github-dark", false}, {"no_theme", nullptr, false}};

// Bytes the server was handed while `work` ran; everything it sent has arrived once XSync returns.
double bytes_of(Session& proxy, Display* d, const std::function<void()>& work) {
    XSync(d, False);
    const double before = proxy_counts(proxy).bytes_to_server;
    work();
    XSync(d, False);
    return proxy_counts(proxy).bytes_to_server - before - sync_bytes;
}

// The main window again, in the look, showing the example data, with one whole frame drawn.
void rebuild(taskheat::Application& app, const BytesLook& look) {
    if (look.rounded)
        unsetenv("MOSSKIT_ROUNDED");
    else
        setenv("MOSSKIT_ROUNDED", "0", 1);
    const mosskit::Theme* theme = look.theme ? mosskit::find_theme(look.theme) : nullptr;
    mosskit::set_current_theme(theme);
    mosskit::rounded_style() = mosskit::RoundedStyle{};
    mosskit::apply_rounded_style(theme);
    taskheat::MainWindow& w = app.window;
    Display* d = w.display;
    int screen = DefaultScreen(d);
    taskheat::build_main_window(w, d, screen, w.window, DefaultGC(d, screen), BlackPixel(d, screen), 0, 0,
                                theme);
    taskheat::bind_buttons(app);
    taskheat::show_example_data(app);
    w.frame.mapped = true;
    taskheat::request_frame(w);
    taskheat::render_frame(w);  // loads and uploads what the look needs
}

// Mean bytes of the frames of `moves` crosshair moves along the plot, as the event loop asks
// for them.
double bytes_per_move(Session& proxy, taskheat::MainWindow& w) {
    double moved = 0;
    for (int i = 0; i < moves; ++i) {
        XMotionEvent motion{};
        motion.x = 130 + 35 * i;  // along the plot: every move moves the crosshair
        motion.y = 170;
        moved += bytes_of(proxy, w.display, [&] {
            if (taskheat::offer_motion(w, motion))
                taskheat::request_widget_frame(w, taskheat::motion_widget(w));
            taskheat::render_frame(w);
        });
    }
    taskheat::offer_leave(w);
    taskheat::request_frame(w);
    taskheat::render_frame(w);
    return moved / moves;
}

// A key as the event loop takes it: offered, then the frame it asks for.
void key_frame(taskheat::MainWindow& w, KeySym keysym) {
    XKeyEvent key{};
    key.type = KeyPress;
    key.display = w.display;
    key.window = w.window;
    key.keycode = XKeysymToKeycode(w.display, keysym);
    const mosskit::Widget* only = nullptr;
    if (taskheat::offer_key(w, key, &only)) {
        if (only)
            taskheat::request_widget_frame(w, *only);
        else
            taskheat::request_frame(w);
    }
    taskheat::render_frame(w);
}

// Digits typed into the focused entry, each taken back unmeasured.
double bytes_per_key(Session& proxy, taskheat::MainWindow& w) {
    XButtonEvent press{};
    press.x = (w.top_entry.base.x0 + w.top_entry.base.x1) / 2;
    press.y = (w.top_entry.base.y0 + w.top_entry.base.y1) / 2;
    press.button = 1;
    taskheat::offer_press(w, press);
    taskheat::offer_release(w, press);
    taskheat::request_frame(w);
    taskheat::render_frame(w);
    double typed = 0;
    for (int i = 0; i < moves; ++i) {
        typed += bytes_of(proxy, w.display, [&] { key_frame(w, XK_5); });
        key_frame(w, XK_BackSpace);
    }
    return typed / moves;
}

// The chart of a full top history, one frame drawn.
void show_full_chart(taskheat::Application& app) {
    app.model.top_history.clear();
    for (std::size_t i = 0; i < taskheat::top_history_limit; ++i)
        app.model.top_history.push_back(40 + 35 * std::sin(static_cast<double>(i) * 0.37));
    taskheat::refresh_views(app, taskheat::current_row_count(app.window));
    taskheat::request_frame(app.window);
    taskheat::render_frame(app.window);
}

void measure(taskheat::Application& app, Session& proxy, const BytesLook& look) {
    rebuild(app, look);
    taskheat::MainWindow& w = app.window;
    Display* d = w.display;
    const std::string suffix = std::string("_") + look.name;
    report_figure("x_bytes_whole_frame" + suffix,
                  bytes_of(proxy, d,
                           [&] {
                               taskheat::request_frame(w);
                               taskheat::render_frame(w);
                           }),
                  "B");
    report_figure("x_bytes_chart_frame" + suffix, bytes_per_move(proxy, w), "B");
    const std::pair<const char*, const mosskit::Widget*> widgets[] = {
        {"title", &w.title.base},
        {"status", &w.status.base},
        {"chart", &w.chart.base},
        {"table", &w.table.base},
        {"caption", &w.caption.base},
        {"top_entry", &w.top_entry.base},
        {"refresh", &w.refresh_button.base},
        {"stop", &w.stop_button.base},
        {"example", &w.example_button.base},
        {"summary", &w.summary.base},
    };
    for (const auto& [name, widget] : widgets)
        report_figure(std::string("x_bytes_widget_") + name + suffix,
                      bytes_of(proxy, d,
                               [&] {
                                   taskheat::request_widget_frame(w, *widget);
                                   taskheat::render_frame(w);
                               }),
                      "B");
    report_figure("x_bytes_per_key" + suffix, bytes_per_key(proxy, w), "B");
    show_full_chart(app);
    report_figure("x_bytes_per_move_full_chart" + suffix, bytes_per_move(proxy, w), "B");
}

}  // namespace

int main() {
    Session proxy;
    std::string display, error;
    if (!start_proxy(proxy, 0, 0, display, error)) {
        std::fprintf(stderr, "bench_frame_bytes: %s\n", error.c_str());
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    taskheat::Application app;
    if (!open_main_window(app, window_width, window_height)) {
        std::fprintf(stderr, "bench_frame_bytes: cannot open the window through the proxy\n");
        end_child(proxy.proxy);
        return 1;
    }
    for (const BytesLook& look : looks) measure(app, proxy, look);
    end_child(proxy.proxy);
    return 0;
}
