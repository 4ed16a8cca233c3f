// The example table and the playing of its samples through the model and the reports.
#include "app/example_data.hpp"

#include <cstdint>
#include <cstdio>

#include "app/monitor_model.hpp"
#include "app/reports.hpp"

namespace taskheat {

namespace {

constexpr int example_sample_count = 5;

struct ExampleProcess {
    std::int32_t pid;
    const char* name;
    double share[example_sample_count];
};

// In creation order; the first sample uses share[0], the last share[4].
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
    // One ranking serves the report and the top alike.
    RankedRecords ranking = rank_records(state);
    print_sample_report(ranking, row_count, static_cast<long>(state.sample_count));
    note_sample_top(state, ranking);
}

}  // namespace

void play_example_samples(MonitorState& state, long row_count) {
    for (int sample = 0; sample < example_sample_count; ++sample)
        play_example_sample(state, sample, row_count);
}

}  // namespace taskheat
