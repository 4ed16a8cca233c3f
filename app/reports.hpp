// What the monitor says in words: the console sample report, the sparklines,
// the status and summary texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/monitor_model.hpp"

namespace taskheat {

enum class SparkRamp {
    Console,  // block elements U+2581..U+2588, UTF-8
    List,     // ".:-=+*#@"
};

// One ramp character (three bytes for the console ramp, one for the list ramp).
std::string_view sparkline_char(double value, SparkRamp ramp);

// A record's whole history, oldest first, one ramp character per value.
std::string history_sparkline(const ProcessRecord& record, SparkRamp ramp);

// The console report of one sample for a ranking already built.
std::string sample_report_text(const RankedRecords& ranking, long row_count, long sample_count);
// The same, ranking the records of `state` afresh.
std::string sample_report_text(const MonitorState& state, long row_count, long sample_count);

// Writes the report of monitor_state() to standard output and flushes it.
void print_sample_report(long row_count, long sample_count);
// The same for a ranking already built (saves ranking again right after a sample).
void print_sample_report(const RankedRecords& ranking, long row_count, long sample_count);

std::string status_watching_text(long sample_count, std::int32_t top_pid, double top_value);

std::string summary_line_text(const MonitorState& state);
// The same from a ranking of the state's records made since their last change.
std::string summary_line_text(const MonitorState& state, const RankedRecords& ranking);
std::string summary_line_text();  // of monitor_state()

std::string stop_summary(const MonitorState& state);
std::string stop_summary();  // of monitor_state()

}  // namespace taskheat
