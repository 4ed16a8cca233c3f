// The view update and the command sequences behind the three buttons and each live sample.
#include "app/commands.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/example_data.hpp"
#include "app/frames.hpp"
#include "app/main_window.hpp"
#include "app/monitor_model.hpp"
#include "app/reports.hpp"
#include "draw/font_text.hpp"
#include "shell/app_options.hpp"
#include "shell/console_output.hpp"

namespace taskheat {

namespace {

// Rebuilds the series and labels whole on each call instead of appending, so the chart matches
// top_history even after a reset has shortened it.
void refresh_chart(mosskit::Graph& chart, const MonitorState& state) {
    mosskit::clear_series(chart);
    chart.view_start = 0;
    chart.view_count = 0;
    mosskit::add_series(chart, "top %CPU", {200, 30, 30}, state.top_history);
    chart.auto_range = true;
    chart.x_labels.clear();
    // One label per point, blank except at every tenth index: 25 points give "0s", "10s" and "20s"
    // at 0, 10 and 20. The number is the index in top_history, not a clock reading.
    for (size_t j = 0; j < state.top_history.size(); ++j)
        chart.x_labels.push_back(j % 10 == 0 ? std::to_string(j) + "s" : std::string());
}

// Rows follow the ranking's order. Its entries are dereferenced here, so the records must not have
// moved or gone since it was made.
void refresh_table(mosskit::ListView& table, const RankedRecords& ranking, long row_count) {
    size_t rows = ranking.size();
    // Clamps the count to what the ranking holds: with 8 records, 5 gives 5 rows, 20 gives 8 and
    // -1 gives 0. Comparing as signed long keeps a negative count from turning into a huge one.
    if (row_count < static_cast<long>(rows)) rows = static_cast<size_t>(row_count > 0 ? row_count : 0);
    table.rows.clear();
    table.selected = 0;
    // Names are UTF-8 as the kernel holds them; the table's core font draws bytes.
    bool latin1 =
        rows > 0 && mosskit::font_is_latin1(table.base.display, mosskit::widget_style(table.base).font);
    for (size_t i = 0; i < rows; ++i) {
        const ProcessRecord& r = *ranking[i];
        // Sixteen bytes hold any 32-bit pid: a sign, ten digits and the terminator take twelve.
        char pid[16];
        char cpu[32];
        std::snprintf(pid, sizeof pid, "%d", static_cast<int>(r.pid));
        std::snprintf(cpu, sizeof cpu, "%.1f", r.cpu_percent);
        table.rows.push_back(
            {pid, cpu, mosskit::font_text_from_utf8(r.name, latin1), history_sparkline(r, SparkRamp::List)});
    }
    // A table scrolled down stays where it was while its rows fill it; fewer rows (the
    // example data after a long live list) would otherwise be scrolled out above.
    mosskit::clamp_top_row(table);
}

}  // namespace

void refresh_views(Application& app, long row_count) {
    refresh_views(app, row_count, rank_records(app.model, static_cast<std::size_t>(row_count)));
}

// Changes only what the widgets hold and asks for no frame itself, so each command follows it with
// request_frame.
void refresh_views(Application& app, long row_count, const RankedRecords& ranking) {
    MainWindow& w = app.window;
    refresh_chart(w.chart, app.model);
    refresh_table(w.table, ranking, row_count);
    set_label_text(w.summary, summary_line_text(app.model, ranking));
}

// The first sample comes from the event loop at its own deadline, which this command does not
// move.
void refresh_command(Application& app) {
    start_live_watch(app.model);
    set_label_text(app.window.status, "watching live...");
    refresh_views(app, current_row_count(app.window));
    request_frame(app.window);
}

void stop_command(Application& app) {
    MonitorState& state = app.model;
    if (!stop_watch(state)) return;
    long rows = current_row_count(app.window);
    print_sample_report(rank_records(state, static_cast<std::size_t>(rows)), rows,
                        static_cast<long>(state.sample_count));
    // One string serves the console and the label, so both say the same; only the console gets the
    // newline.
    std::string summary = stop_summary(state);
    mosskit::print_console_text(summary + "\n");
    MainWindow& w = app.window;
    set_label_text(w.status, "stopped");
    // refresh_views is not called here: it would overwrite this text with the ordinary summary
    // line. The chart and the table stay as last refreshed.
    set_label_text(w.summary, summary);
    request_frame(w);
}

void show_example_data(Application& app) {
    MonitorState& state = app.model;
    // The event loop samples only while running is set, so clearing it keeps live processes from
    // joining the example at the next deadline.
    state.running = false;
    state.live = false;
    // Must precede the playing, which finds or creates records by pid: leftovers of a live watch
    // would otherwise be ranked among the example's.
    reset_monitor(state);
    long row_count = current_row_count(app.window);
    play_example_samples(state, row_count);
    mosskit::print_console_text("example: ok (5 samples, synthetic CPU histories)\n");
    set_label_text(app.window.status, "taskheat (mock data)");
    // Refreshed once, after the fifth sample, so the table shows the last shares, such as 70.1 for
    // python3.
    refresh_views(app, row_count);
    request_frame(app.window);
}

void after_live_sample(Application& app, const LiveSample& sample) {
    const MonitorState& state = app.model;
    // The loop ranked for this same count just before, with no event dispatched in between, so the
    // ranking reaches as far as the report and the table need.
    long rows = current_row_count(app.window);
    // The sample's own ranking serves the report, the table and the summary alike.
    print_sample_report(sample.ranking, rows, static_cast<long>(state.sample_count));
    const DescriptorShortage& shortage = sample.descriptor_shortage;
    if (shortage.limit_reached && mosskit::app_options().verbosity > 0)
        std::fputs("note: descriptor limit reached; further processes are read by opening their files\n",
                   stderr);
    if (shortage.short_errno != 0)
        std::fprintf(stderr, "warning: cannot read processes: %s\n", std::strerror(shortage.short_errno));
    if (sample.cpu_counters_first_missing)
        std::fputs("warning: cannot read /proc/stat: CPU shares are not available\n", stderr);
    set_label_text(app.window.status, status_watching_text(static_cast<long>(state.sample_count),
                                                           state.top_pid, sample.top_value));
    refresh_views(app, rows, sample.ranking);
    request_frame(app.window);
}

void bind_buttons(Application& app) {
    app.window.refresh_button.on_click = [&app] { refresh_command(app); };
    app.window.stop_button.on_click = [&app] { stop_command(app); };
    app.window.example_button.on_click = [&app] { show_example_data(app); };
}

}  // namespace taskheat
