// The example table and the command that plays it through the model and the views.
#include "app/example_data.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/commands.hpp"
#include "app/event_loop.hpp"
#include "app/main_window.hpp"
#include "app/monitor_model.hpp"
#include "app/reports.hpp"

namespace taskheat {

namespace {

constexpr int example_samples = 5;

struct ExampleProcess {
    std::int32_t pid;
    const char* name;
    double share[example_samples];
};

// In creation order; sample i uses share[i - 1].
// clang-format off
constexpr ExampleProcess example_table[] = {
    {1234, "chrome", {44.0, 46.2, 43.5, 47.1, 45.3}},
    {5678, "cc1plus", {5.0, 22.4, 95.8, 81.2, 30.6}},
    {910, "mysqld", {2.1, 1.8, 2.4, 2.0, 2.2}},
    {1112, "python3", {10.0, 25.5, 40.2, 55.8, 70.1}},
    {1314, "Xorg", {5.5, 4.9, 6.1, 5.2, 5.8}},
};
// clang-format on

void play_example_sample(MonitorState& state, int sample, long row_count) {
    for (const ExampleProcess& row : example_table) {
        ProcessRecord& record = find_or_create_record(state, row.pid);
        std::snprintf(record.name, sizeof record.name, "%s", row.name);
        record.cpu_percent = row.share[sample];
        append_history(record, row.share[sample]);
        record.seen = 1;
    }
    state.sample_count += 1;
    print_sample_report(row_count, static_cast<long>(state.sample_count));
    note_sample_top(state, rank_records(state));
}

}  // namespace

void show_example_data() {
    MonitorState& state = monitor_state();
    state.running = false;
    state.live = false;
    reset_monitor(state);
    long row_count = current_row_count();
    for (int sample = 0; sample < example_samples; ++sample) play_example_sample(state, sample, row_count);
    std::fputs("example: ok (5 samples, synthetic CPU histories)\n", stdout);
    std::fflush(stdout);
    set_label_text(main_window().status, "taskheat (mock data)");
    refresh_views(row_count);
    render_frame();
}

}  // namespace taskheat
