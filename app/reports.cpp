// The console report, the sparklines and the one-line texts built from the model.
#include "app/reports.hpp"

#include <cstdio>

#include "shell/console_name.hpp"
#include "shell/console_output.hpp"

namespace taskheat {
namespace {

// Both ramps need exactly eight steps, because sparkline_char picks an index from 0 to 7 without
// knowing which ramp it will use.
constexpr std::string_view console_ramp[8] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                              "\u2585", "\u2586", "\u2587", "\u2588"};
// Every step here must stay a single byte, since sparkline_char cuts one byte out of this text.
constexpr std::string_view list_ramp = ".:-=+*#@";

const char* mode_word(const MonitorState& state) { return state.live ? "live" : "mock"; }

void append_row(std::string& out, const ProcessRecord& record) {
    // Names come from any user: no control may reach the terminal, and the name's
    // column is 32 terminal columns wide whatever its characters.
    char row[64];
    // The widths 7 and 6 and the two blanks repeat those of the heading in sample_report_text;
    // change them together or the columns drift apart.
    std::snprintf(row, sizeof row, "%7d %6.1f  ", record.pid, record.cpu_percent);
    out += row;
    // The name is made safe first, so that the column is measured on the text that is really
    // printed.
    out += mosskit::console_column(mosskit::console_safe_name(record.name), 32);
    out += ' ';
    out += history_sparkline(record, SparkRamp::Console);
    out += '\n';
}

}  // namespace

// The returned view points into the constant ramps, so it stays valid after the call.
std::string_view sparkline_char(double value, SparkRamp ramp) {
    double x = value / 100.0;
    int index = 0;
    // Values above 100 are caught before the cast, which is undefined for a double that does not
    // fit an int. The factor 7.999 keeps 100 itself on index 7, while 50 gives 3.9995 and so index
    // 3.
    if (x > 1.0)
        index = 7;
    else if (x >= 0.0)  // also keeps a NaN on the lowest character
        index = static_cast<int>(x * 7.999);
    if (ramp == SparkRamp::Console) return console_ramp[index];
    return list_ramp.substr(static_cast<std::size_t>(index), 1);
}

std::string history_sparkline(const ProcessRecord& record, SparkRamp ramp) {
    std::string line;
    // Three bytes per value is the console ramp's size; the list ramp needs a third of it.
    line.reserve(static_cast<std::size_t>(record.history_count) * 3);
    for (int i = 0; i < record.history_count; ++i) line += sparkline_char(record.history[i], ramp);
    return line;
}

std::string sample_report_text(const RankedRecords& ranking, long row_count, long sample_count) {
    std::string out;
    char line[128];
    std::snprintf(line, sizeof line, "--- sample %d: top %ld by CPU%% ---\n", static_cast<int>(sample_count),
                  row_count);
    out += line;
    std::snprintf(line, sizeof line, "%7s %6s  %-32s %s\n", "PID", "%CPU", "COMMAND", "HISTORY");
    out += line;
    // With 5 ranked records and a row_count of 20, five rows follow a title that still says top
    // 20. A row_count of 0 or less leaves the title and heading alone.
    long rows = row_count < static_cast<long>(ranking.size()) ? row_count : static_cast<long>(ranking.size());
    for (long i = 0; i < rows; ++i) append_row(out, *ranking[static_cast<std::size_t>(i)]);
    return out;
}

void print_sample_report(const RankedRecords& ranking, long row_count, long sample_count) {
    std::string text = sample_report_text(ranking, row_count, sample_count);
    mosskit::print_console_text(text);
}

std::string status_watching_text(long sample_count, std::int32_t top_pid, double top_value) {
    char text[256];
    std::snprintf(text, sizeof text, "watching live (sample %ld: top pid %d at %.1f%% CPU)", sample_count,
                  top_pid, top_value);
    return text;
}

// When the state has records, the ranking must hold at least one, because front() is read after
// checking only the records.
std::string summary_line_text(const MonitorState& state, const RankedRecords& ranking) {
    if (state.sample_count == 0) return "(no samples yet)";
    char text[512];
    long samples = static_cast<long>(state.sample_count);
    if (state.records.empty()) {
        std::snprintf(text, sizeof text, "%s: %ld samples; no processes", mode_word(state), samples);
        return text;
    }
    // The pid comes from the state and the share from the ranking, so both must describe the same
    // sample.
    std::snprintf(text, sizeof text, "%s: %ld samples; top pid %d at %.1f%% CPU; peak top %.1f%%",
                  mode_word(state), samples, state.top_pid, ranking.front()->cpu_percent,
                  state.peak_top_percent);
    return text;
}

std::string stop_summary(const MonitorState& state) {
    char text[512];
    long samples = static_cast<long>(state.sample_count);
    // One record is enough: the order is total, so it is the same leader a full ranking would
    // give.
    RankedRecords ranking = rank_records(state, 1);
    if (ranking.empty()) {
        std::snprintf(text, sizeof text, "taskheat: stopped after %ld samples; no processes; peak top %.1f%%",
                      samples, state.peak_top_percent);
        return text;
    }
    std::snprintf(text, sizeof text,
                  "taskheat: stopped after %ld samples; top pid %d at %.1f%% CPU; peak top %.1f%%", samples,
                  ranking.front()->pid, ranking.front()->cpu_percent, state.peak_top_percent);
    return text;
}

}  // namespace taskheat
