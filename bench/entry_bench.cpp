// A text of 40,000 characters in the "Top:" entry, as a user may type or paste it: one drag
// motion across it and one typed key, each with the frame it causes, on the X server named
// by DISPLAY (scripts/bench starts a private Xvfb). Times are wall-clock and end with XSync,
// so that the server's share of the frame is counted too.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/frames.hpp"
#include "app/main_window.hpp"
#include "bench/bench_support.hpp"
#include "bench/bench_window.hpp"
#include "draw/retained_copy.hpp"
#include "shell/app_options.hpp"

namespace {

using namespace taskheat_bench;

constexpr int text_length = 40000;

std::vector<double> motion_seconds;
std::vector<double> key_seconds;

// The event loop's answer to an input event: a frame when a widget changed what it shows.
template <typename Offer>
double timed_event(taskheat::MainWindow& mw, Offer offer) {
    double start = wall_seconds();
    if (offer()) taskheat::render_frame(mw);
    XSync(mw.display, False);
    return wall_seconds() - start;
}

// Opens the window with the example data, fills the entry and presses into it, which
// focuses it and starts a drag selection.
bool open_window(taskheat::Application& app) {
    mosskit::set_current_render_mode(mosskit::RenderMode::Retained);
    Window w = open_main_window(app, 960, 680);
    if (!w) return false;
    taskheat::MainWindow& mw = app.window;
    for (XEvent event;;) {
        XNextEvent(mw.display, &event);
        taskheat::note_structure(mw, event);
        if (event.type == Expose) {
            mosskit::restore_exposed(w, 0, 0, 0, 0);
            break;
        }
    }
    taskheat::show_example_data(app);
    mosskit::set_text(mw.top_entry, std::string(text_length, '7'));
    XButtonEvent press{};
    press.type = ButtonPress;
    press.display = mw.display;
    press.window = w;
    press.button = 1;
    press.x = mw.top_entry.base.x0 + 20;
    press.y = (mw.top_entry.base.y0 + mw.top_entry.base.y1) / 2;
    timed_event(mw, [&] { return taskheat::offer_press(mw, press); });
    return mw.top_entry.drag_selecting && mw.top_entry.base.focused;
}

// Motion to and fro across the entry, so that every event moves the caret.
void entry_motion(benchmark::State& bench, taskheat::MainWindow& mw) {
    const mosskit::Widget& entry = mw.top_entry.base;
    XMotionEvent motion{};
    motion.type = MotionNotify;
    motion.display = mw.display;
    motion.y = (entry.y0 + entry.y1) / 2;
    bool right = false;
    for (auto _ : bench) {
        motion.x = right ? entry.x1 - 12 : entry.x0 + 12;
        right = !right;
        motion_seconds.push_back(timed_event(mw, [&] { return taskheat::offer_motion(mw, motion); }));
    }
}

// A digit typed and taken back again, so that the text keeps its length.
void entry_key(benchmark::State& bench, taskheat::MainWindow& mw) {
    XKeyEvent key{};
    key.type = KeyPress;
    key.display = mw.display;
    const unsigned digit = XKeysymToKeycode(mw.display, XK_7);
    const unsigned back = XKeysymToKeycode(mw.display, XK_BackSpace);
    bool typing = true;
    for (auto _ : bench) {
        key.keycode = typing ? digit : back;
        typing = !typing;
        key_seconds.push_back(timed_event(mw, [&] { return taskheat::offer_key(mw, key); }));
    }
}

}  // namespace

int main(int argc, char** argv) {
    taskheat::Application app;
    if (!open_window(app)) {
        std::fprintf(stderr, "cannot open the window (is DISPLAY set?), or the entry took no press\n");
        return 1;
    }
    taskheat::MainWindow& mw = app.window;
    for (auto* b :
         {benchmark::RegisterBenchmark("entry_motion", [&](benchmark::State& s) { entry_motion(s, mw); }),
          benchmark::RegisterBenchmark("entry_key", [&](benchmark::State& s) { entry_key(s, mw); })})
        b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
    if (!run_benchmarks(argc, argv)) return 1;
    report_figure("entry_motion_ms_40000", median(motion_seconds) * 1e3, "ms");
    report_figure("entry_key_ms_40000", median(key_seconds) * 1e3, "ms");
    XCloseDisplay(mw.display);
    return 0;
}
