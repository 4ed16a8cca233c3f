// The whole window drawn again with warm caches, in the rounded and the flat look, and
// an Expose of the whole window repaired from the retained copy, on the X server named
// by DISPLAY (scripts/bench starts a private Xvfb). Times are wall-clock and end with
// XSync, so that the server's share of the work is counted too.
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/commands.hpp"
#include "app/frames.hpp"
#include "app/main_window.hpp"
#include "app/monitor_model.hpp"
#include "bench/bench_support.hpp"
#include "bench/bench_window.hpp"
#include "draw/frame_canvas.hpp"
#include "draw/retained_copy.hpp"
#include "draw/rounded_rect.hpp"
#include "shell/app_options.hpp"

namespace {

using namespace taskheat_bench;

constexpr int window_width = 960;
constexpr int window_height = 680;

struct Figures {
    std::vector<double> frame_seconds[2];  // flat, rounded
    std::vector<double> expose_ratios;     // expose time / rounded frame time
    std::size_t new_images = 0;            // rendered during repeated rounded frames
    mosskit::BoxBytes start_bytes;         // box pixels sent up to the first complete frame
    unsigned long requests[2] = {};        // per frame: flat, rounded
};

Figures figures;

void set_rounded(bool on) {
    if (on)
        unsetenv("MOSSKIT_ROUNDED");
    else
        setenv("MOSSKIT_ROUNDED", "0", 1);
}

void frame(taskheat::MainWindow& mw) {
    taskheat::render_frame(mw);
    XSync(mw.display, False);
}

void expose(taskheat::MainWindow& mw) {
    mosskit::restore_exposed(mw.window, 0, 0, window_width, window_height);
    XSync(mw.display, False);
}

// Opens the window as the program does, answers its first Expose (which arms the
// retained copy), and fills the chart and the table from a few live samples.
bool open_window(taskheat::Application& app) {
    mosskit::set_current_render_mode(mosskit::RenderMode::Retained);
    Window w = open_main_window(app, window_width, window_height);
    if (!w) return false;
    taskheat::MainWindow& mw = app.window;
    Display* d = mw.display;
    for (XEvent event;;) {
        XNextEvent(d, &event);
        taskheat::note_structure(mw, event);
        if (event.type == Expose) {
            mosskit::restore_exposed(w, 0, 0, 0, 0);
            break;
        }
    }
    taskheat::refresh_command(app);
    for (int n = 0; n < 3; ++n) {
        usleep(200000);
        taskheat::LiveSample sample = taskheat::take_live_sample(app.model, app.sampler);
        taskheat::set_label_text(mw.status, "watching live...");
        taskheat::refresh_views(app, taskheat::current_row_count(mw));
        benchmark::DoNotOptimize(sample.top_value);
    }
    frame(mw);
    figures.start_bytes = mw.frame.canvas.pieces.sent;
    return mosskit::retained_copy().valid;
}

void repeated_frames(benchmark::State& bench, taskheat::MainWindow& mw, bool rounded) {
    set_rounded(rounded);
    frame(mw);  // warm the caches of this look
    std::size_t images = mosskit::rounded_images_rendered();
    unsigned long first_request = NextRequest(mw.display);
    for (auto _ : bench) {
        double start = wall_seconds();
        frame(mw);
        figures.frame_seconds[rounded].push_back(wall_seconds() - start);
    }
    figures.requests[rounded] = (NextRequest(mw.display) - first_request) / bench.iterations();
    if (rounded) figures.new_images += mosskit::rounded_images_rendered() - images;
    bench.counters["requests"] = static_cast<double>(figures.requests[rounded]);
}

// Pairs of one Expose repair and one rounded frame, in alternating order.
void expose_and_frame(benchmark::State& bench, taskheat::MainWindow& mw) {
    set_rounded(true);
    frame(mw);
    bool expose_first = false;
    for (auto _ : bench) {
        figures.expose_ratios.push_back(timed_pair_ratio(
            !expose_first, [&] { frame(mw); }, [&] { expose(mw); }, nullptr, nullptr, wall_seconds));
        expose_first = !expose_first;
    }
}

}  // namespace

int main(int argc, char** argv) {
    taskheat::Application app;
    if (!open_window(app)) {
        std::fprintf(stderr, "cannot open the window (is DISPLAY set?), or it keeps no retained copy\n");
        return 1;
    }
    taskheat::MainWindow& mw = app.window;
    for (auto* b : {benchmark::RegisterBenchmark("frame_rounded",
                                                 [&](benchmark::State& s) { repeated_frames(s, mw, true); }),
                    benchmark::RegisterBenchmark("frame_flat",
                                                 [&](benchmark::State& s) { repeated_frames(s, mw, false); }),
                    benchmark::RegisterBenchmark("expose_and_frame",
                                                 [&](benchmark::State& s) { expose_and_frame(s, mw); })})
        b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
    bool ran = run_benchmarks(argc, argv);
    set_rounded(true);
    if (!ran) return 1;
    report_figure("frame_rounded_ms", median(figures.frame_seconds[1]) * 1e3, "ms");
    report_figure("frame_flat_ms", median(figures.frame_seconds[0]) * 1e3, "ms");
    report_figure("frame_rounded_new_images", static_cast<double>(figures.new_images), "images");
    report_figure("frame_rounded_requests", static_cast<double>(figures.requests[1]), "requests");
    report_figure("expose_vs_frame", median(figures.expose_ratios), "x");
    const mosskit::BoxBytes& sent = figures.start_bytes;
    report_figure("start_box_bytes_gradients", static_cast<double>(sent.gradients), "B");
    report_figure("start_box_bytes_edges", static_cast<double>(sent.edges), "B");
    report_figure("start_box_bytes_corners", static_cast<double>(sent.corners), "B");
    report_figure("start_box_bytes_whole", static_cast<double>(sent.whole), "B");
    report_figure("start_box_bytes_masks", static_cast<double>(sent.masks), "B");
    XCloseDisplay(mw.display);
    return 0;
}
