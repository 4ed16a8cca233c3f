// Console report, sparklines and the one-line texts, byte for byte.
#include "app/reports.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/monitor_model.hpp"

namespace taskheat {
namespace {

// Column titles that the expected reports below repeat. PID and %CPU are right-aligned in seven
// columns each, then come two spaces, a name field of 32 columns, one space and the history.
const char* const header = "    PID   %CPU  COMMAND                          HISTORY\n";

// Sets the share without touching the history, so a row stays blank under HISTORY unless the test
// also calls append_history on the returned record.
ProcessRecord& add_record(MonitorState& state, int pid, const char* name, double share) {
    ProcessRecord& record = find_or_create_record(state, pid);
    std::snprintf(record.name, sizeof record.name, "%s", name);
    record.cpu_percent = share;
    return record;
}

// Each ramp has eight steps of 12.5 points, and a step includes its upper edge: 12.5 is still step
// 1, 12.6 is step 2 and 87.4 is step 7. Values below 0 or above 100 take the end steps.
TEST(Sparkline, BothRampsShareOneRule) {
    ProcessRecord record;
    for (double v : {0.0, 12.5, 12.6, 50.0, 100.0, 150.0, -1.0}) append_history(record, v);
    EXPECT_EQ(history_sparkline(record, SparkRamp::List), "..:=@@.");
    EXPECT_EQ(history_sparkline(record, SparkRamp::Console), "▁▁▂▄██▁");
    EXPECT_EQ(sparkline_char(87.4, SparkRamp::List), "#");
    EXPECT_EQ(sparkline_char(87.4, SparkRamp::Console), "▇");
    EXPECT_EQ(history_sparkline(ProcessRecord{}, SparkRamp::Console), "");
}

// Rows come out by falling share, not in the order added. A shorter name is padded and a longer
// one cut to 32 columns, so the history column stays in place.
TEST(SampleReport, NameColumnIs32WideAndRowsEndWithTheHistory) {
    MonitorState state;
    add_record(state, 1, "abcdefghijklmnopqrstuvwxyz012345", 3.0);  // exactly 32
    add_record(state, 22, "0123456789012345678901234567890123456789", 2.04);
    append_history(add_record(state, 333, "sh", 100.0), 100.0);
    EXPECT_EQ(sample_report_text(rank_records(state), 50, 7),
              std::string("--- sample 7: top 50 by CPU% ---\n") + header +
                  "    333  100.0  sh                               █\n"
                  "      1    3.0  abcdefghijklmnopqrstuvwxyz012345 \n"
                  "     22    2.0  01234567890123456789012345678901 \n");
    // The limit drops the lower-ranked rows, and the title repeats the limit asked for, even when
    // fewer rows exist, as with 50 above.
    EXPECT_EQ(sample_report_text(rank_records(state), 1, 7),
              std::string("--- sample 7: top 1 by CPU% ---\n") + header +
                  "    333  100.0  sh                               █\n");
    EXPECT_EQ(sample_report_text(RankedRecords{}, 10, 0),
              std::string("--- sample 0: top 10 by CPU% ---\n") + header);
}

// A raw newline would split a row and an escape byte could drive the terminal, so each prints as
// one question mark; the printable rest, [31m, stays.
TEST(SampleReport, HostileNamesAreEscapedOnlyInTheReport) {
    MonitorState state;
    add_record(state, 9, "nl\nhide\x1b[31m", 1.0);
    EXPECT_EQ(sample_report_text(rank_records(state), 10, 1),
              std::string("--- sample 1: top 10 by CPU% ---\n") + header +
                  "      9    1.0  nl?hide?[31m                     \n");
    EXPECT_STREQ(state.records[0].name, "nl\nhide\x1b[31m");
}

// The HISTORY column starts at the same terminal column for every name.
TEST(SampleReport, Utf8NamesLineUpByTerminalColumns) {
    MonitorState state;
    append_history(add_record(state, 1, "naïve-éé", 40.0), 40.0);
    append_history(add_record(state, 2, "漢字", 30.0), 30.0);
    // The widths are 3 + 2 + 26 + 2 = 33. The last wide character would straddle the limit, so it
    // is dropped whole and one space fills column 32.
    append_history(add_record(state, 3, "été漢abcdefghijklmnopqrstuvwxyz漢", 20.0), 20.0);  // 33 columns
    // A stray byte, a two-byte encoded control character and a cut-off sequence each become one
    // question mark. The literal is split because \x9b would otherwise take the following 2 as a
    // hex digit.
    append_history(add_record(state, 4,
                              "csi\x9b"
                              "2J\xc2\x9bH caf\xc3",
                              10.0),
                   10.0);
    EXPECT_EQ(sample_report_text(rank_records(state), 10, 1),
              std::string("--- sample 1: top 10 by CPU% ---\n") + header +
                  "      1   40.0  naïve-éé                         ▄\n"
                  "      2   30.0  漢字                             ▃\n"
                  "      3   20.0  été漢abcdefghijklmnopqrstuvwxyz  ▂\n"
                  "      4   10.0  csi?2J?H caf?                    ▁\n");
}

TEST(Texts, StatusSummaryAndStop) {
    EXPECT_EQ(status_watching_text(3, 4321, 12.345), "watching live (sample 3: top pid 4321 at 12.3% CPU)");

    MonitorState state;
    state.live = true;
    EXPECT_EQ(summary_line_text(state, rank_records(state)), "(no samples yet)");
    EXPECT_EQ(stop_summary(state), "taskheat: stopped after 0 samples; no processes; peak top 0.0%");
    // An empty ranking is a valid sample: once the count is 1, the text changes from no samples to
    // no processes.
    note_sample_top(state, rank_records(state));
    state.sample_count = 1;
    EXPECT_EQ(summary_line_text(state, rank_records(state)), "live: 1 samples; no processes");

    add_record(state, 40, "forty", 4.0);
    add_record(state, 50, "fifty", 25.06);
    state.top_pid = 40;  // the latest sample's top, which may differ from a fresh ranking
    state.peak_top_percent = 99.94;
    state.sample_count = 12;
    // The pid comes from the state but the percentage from the ranking's leader, pid 50;
    // stop_summary below names that leader instead.
    EXPECT_EQ(summary_line_text(state, rank_records(state)),
              "live: 12 samples; top pid 40 at 25.1% CPU; peak top 99.9%");
    EXPECT_EQ(stop_summary(state),
              "taskheat: stopped after 12 samples; top pid 50 at 25.1% CPU; peak top 99.9%");
    state.live = false;
    EXPECT_EQ(summary_line_text(state, rank_records(state)).substr(0, 5), "mock:");
}

}  // namespace
}  // namespace taskheat
