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

// The report and the summary line take the ranking their caller already holds
// (rank_records of the model since its records last changed): a sample is ranked once.

// The console report of one sample.
std::string sample_report_text(const RankedRecords& ranking, long row_count, long sample_count);

// Writes the report to standard output and flushes it.
void print_sample_report(const RankedRecords& ranking, long row_count, long sample_count);

std::string status_watching_text(long sample_count, std::int32_t top_pid, double top_value);

// The summary line of the main window.
std::string summary_line_text(const MonitorState& state, const RankedRecords& ranking);

// The stop summary; it ranks the records afresh.
std::string stop_summary(const MonitorState& state);

}  // namespace taskheat
