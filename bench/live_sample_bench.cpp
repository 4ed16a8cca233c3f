// Where one live sample's time goes, piece by piece, at three populations: the machine's
// own /proc, the same with 2,000 idle children, and a 10,000-process fixture on tmpfs.
// The pieces are the ones the program runs after each quiet second: the sample itself
// (reading /proc, the records, the ranking), the console report, the view update and the
// frame, each timed in CPU time of this thread on the X server named by DISPLAY.
#include <X11/Xlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/frames.hpp"
#include "app/main_window.hpp"
#include "app/monitor_model.hpp"
#include "app/reports.hpp"
#include "bench/bench_support.hpp"
#include "bench/bench_window.hpp"
#include "bench/process_fixture.hpp"

namespace {

using namespace taskheat_bench;

constexpr int fixture_processes = 10000;
constexpr int idle_children = 2000;
constexpr int rounds = 40;

// Opens the window as the program does, with the rounded look of a theme.
bool open_window(taskheat::Application& app) {
    if (!open_main_window(app, 960, 680)) return false;
    XSync(app.window.display, False);
    return true;
}

struct Parts {
    std::vector<double> floor, sample, rank, report, views, frame;
};

double cpu_time_of(auto&& work) {
    double start = thread_seconds();
    work();
    return thread_seconds() - start;
}

// One population: `rounds` samples one second of work apart would take too long, so the
// samples follow each other; the counters of idle processes barely move either way.
void measure(taskheat::Application& app, const std::string& label, const std::string& root) {
    FloorFiles floor = list_floor_files(root);
    taskheat::MonitorState& state = app.model;
    taskheat::SamplerCache& cache = app.sampler;
    taskheat::start_live_watch(state, root);
    taskheat::take_live_sample(state, cache, root);
    std::FILE* sink = std::fopen("/dev/null", "w");
    Parts parts;
    long rows = taskheat::current_row_count(app.window);
    for (int i = 0; i < rounds; ++i) {
        parts.floor.push_back(cpu_time_of([&] { benchmark::DoNotOptimize(read_floor_files(floor)); }));
        taskheat::LiveSample sample;
        auto ranked = static_cast<std::size_t>(rows);
        parts.sample.push_back(
            cpu_time_of([&] { sample = taskheat::take_live_sample(state, cache, root, ranked); }));
        parts.rank.push_back(
            cpu_time_of([&] { benchmark::DoNotOptimize(taskheat::rank_records(state, ranked)); }));
        parts.report.push_back(cpu_time_of([&] {
            std::string text = taskheat::sample_report_text(sample.ranking, rows, state.sample_count);
            std::fwrite(text.data(), 1, text.size(), sink);
            std::fflush(sink);
        }));
        parts.views.push_back(cpu_time_of([&] {
            taskheat::set_label_text(
                app.window.status,
                taskheat::status_watching_text(state.sample_count, state.top_pid, sample.top_value));
            taskheat::refresh_views(app, rows, sample.ranking);
        }));
        parts.frame.push_back(cpu_time_of([&] {
            taskheat::render_frame(app.window);
            XSync(app.window.display, False);
        }));
    }
    std::fclose(sink);
    close_floor_files(floor);
    double ms = 1e3;
    std::printf(
        "%s: %zu files; floor %.3f ms; sample %.3f ms (ranking %.3f); report %.3f; views %.3f; "
        "frame %.3f ms (medians, thread CPU)\n",
        label.c_str(), floor.stat_files.size(), median(parts.floor) * ms, median(parts.sample) * ms,
        median(parts.rank) * ms, median(parts.report) * ms, median(parts.views) * ms,
        median(parts.frame) * ms);
    // Beyond reading /proc: the ranking inside the sample, the report, the views, the frame.
    double rest = median(parts.rank) + median(parts.report) + median(parts.views) + median(parts.frame);
    report_figure("live_rest_ms_" + label, rest * ms, "ms");
    report_figure("live_rest_share_" + label, rest / (median(parts.sample) + rest - median(parts.rank)), "x");
}

}  // namespace

int main(int, char**) {
    std::vector<pid_t> children;
    std::string root = make_shm_dir("taskheat-bench-live");
    if (root.empty() || !write_process_fixture(root, fixture_processes)) {
        std::fprintf(stderr, "cannot write the process fixture under /dev/shm\n");
        remove_tree(root);
        return 1;
    }
    taskheat::Application app;
    if (!open_window(app)) {
        std::fprintf(stderr, "cannot open the window (is DISPLAY set?)\n");
        remove_tree(root);
        return 1;
    }
    measure(app, "idle", "/proc");
    children = start_idle_children(idle_children);
    measure(app, "2000", "/proc");
    end_children(children);
    measure(app, "10000", root);
    remove_tree(root);
    return 0;
}
