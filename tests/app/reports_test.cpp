// Console report, sparklines and the one-line texts, byte for byte.
#include "app/reports.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/monitor_model.hpp"

namespace taskheat {
namespace {

const char* const header = "    PID   %CPU  COMMAND                          HISTORY\n";

ProcessRecord& add_record(MonitorState& state, int pid, const char* name, double share) {
    ProcessRecord& record = find_or_create_record(state, pid);
    std::snprintf(record.name, sizeof record.name, "%s", name);
    record.cpu_percent = share;
    return record;
}

TEST(Sparkline, BothRampsShareOneRule) {
    ProcessRecord record;
    for (double v : {0.0, 12.5, 12.6, 50.0, 100.0, 150.0, -1.0}) append_history(record, v);
    EXPECT_EQ(history_sparkline(record, SparkRamp::List), "..:=@@.");
    EXPECT_EQ(history_sparkline(record, SparkRamp::Console), "▁▁▂▄██▁");
    EXPECT_EQ(sparkline_char(87.4, SparkRamp::List), "#");
    EXPECT_EQ(sparkline_char(87.4, SparkRamp::Console), "▇");
    EXPECT_EQ(history_sparkline(ProcessRecord{}, SparkRamp::Console), "");
}

TEST(SampleReport, NameColumnIs32WideAndRowsEndWithTheHistory) {
    MonitorState state;
    add_record(state, 1, "abcdefghijklmnopqrstuvwxyz012345", 3.0);  // exactly 32
    add_record(state, 22, "0123456789012345678901234567890123456789", 2.04);
    append_history(add_record(state, 333, "sh", 100.0), 100.0);
    EXPECT_EQ(sample_report_text(state, 50, 7), std::string("--- sample 7: top 50 by CPU% ---\n") + header +
                                                    "    333  100.0  sh                               █\n"
                                                    "      1    3.0  abcdefghijklmnopqrstuvwxyz012345 \n"
                                                    "     22    2.0  01234567890123456789012345678901 \n");
    EXPECT_EQ(sample_report_text(state, 1, 7), std::string("--- sample 7: top 1 by CPU% ---\n") + header +
                                                   "    333  100.0  sh                               █\n");
    EXPECT_EQ(sample_report_text(MonitorState{}, 10, 0),
              std::string("--- sample 0: top 10 by CPU% ---\n") + header);
}

TEST(SampleReport, HostileNamesAreEscapedOnlyInTheReport) {
    MonitorState state;
    add_record(state, 9, "nl\nhide\x1b[31m", 1.0);
    EXPECT_EQ(sample_report_text(state, 10, 1), std::string("--- sample 1: top 10 by CPU% ---\n") + header +
                                                    "      9    1.0  nl?hide?[31m                     \n");
    EXPECT_STREQ(state.records[0].name, "nl\nhide\x1b[31m");
}

TEST(Texts, StatusSummaryAndStop) {
    EXPECT_EQ(status_watching_text(3, 4321, 12.345), "watching live (sample 3: top pid 4321 at 12.3% CPU)");

    MonitorState state;
    state.live = true;
    EXPECT_EQ(summary_line_text(state), "(no samples yet)");
    EXPECT_EQ(stop_summary(state), "taskheat: stopped after 0 samples; no processes; peak top 0.0%");
    note_sample_top(state, rank_records(state));
    state.sample_count = 1;
    EXPECT_EQ(summary_line_text(state), "live: 1 samples; no processes");

    add_record(state, 40, "forty", 4.0);
    add_record(state, 50, "fifty", 25.06);
    state.top_pid = 40;  // the latest sample's top, which may differ from a fresh ranking
    state.peak_top_percent = 99.94;
    state.sample_count = 12;
    EXPECT_EQ(summary_line_text(state), "live: 12 samples; top pid 40 at 25.1% CPU; peak top 99.9%");
    EXPECT_EQ(stop_summary(state),
              "taskheat: stopped after 12 samples; top pid 50 at 25.1% CPU; peak top 99.9%");
    state.live = false;
    EXPECT_EQ(summary_line_text(state).substr(0, 5), "mock:");
}

// The five example samples, fed the way the example command does.
TEST(ExampleData, FiveSamplesGiveTheKnownResults) {
    struct Row {
        int pid;
        const char* name;
        double shares[5];
    };
    const Row table[] = {
        {1234, "chrome", {44.0, 46.2, 43.5, 47.1, 45.3}}, {5678, "cc1plus", {5.0, 22.4, 95.8, 81.2, 30.6}},
        {910, "mysqld", {2.1, 1.8, 2.4, 2.0, 2.2}},       {1112, "python3", {10.0, 25.5, 40.2, 55.8, 70.1}},
        {1314, "Xorg", {5.5, 4.9, 6.1, 5.2, 5.8}},
    };
    MonitorState state;
    state.running = false;
    state.live = false;
    reset_monitor(state);
    long rows = parse_top_count("10");
    std::vector<int> tops;
    std::string last_report;
    for (int i = 0; i < 5; ++i) {
        for (const Row& row : table) {
            ProcessRecord& record = add_record(state, row.pid, row.name, row.shares[i]);
            append_history(record, row.shares[i]);
            record.seen = 1;
        }
        ++state.sample_count;
        last_report = sample_report_text(state, rows, state.sample_count);
        note_sample_top(state, rank_records(state));
        tops.push_back(state.top_pid);
    }
    EXPECT_EQ(tops, (std::vector<int>{1234, 1234, 5678, 5678, 1112}));
    EXPECT_EQ(state.top_history, (std::vector<double>{44.0, 46.2, 95.8, 81.2, 70.1}));
    EXPECT_EQ(state.peak_top_percent, 95.8);
    EXPECT_EQ(state.top_pid, 1112);
    EXPECT_EQ(state.sample_count, 5u);

    std::vector<std::string> list;
    for (const ProcessRecord* r : rank_records(state))
        list.push_back(std::to_string(r->pid) + " " + history_sparkline(*r, SparkRamp::List));
    EXPECT_EQ(list, (std::vector<std::string>{"1112 .-=+*", "1234 =====", "5678 .:@#-", "1314 .....",
                                              "910 ....."}));
    EXPECT_EQ(summary_line_text(state), "mock: 5 samples; top pid 1112 at 70.1% CPU; peak top 95.8%");
    EXPECT_EQ(last_report, std::string("--- sample 5: top 10 by CPU% ---\n") + header +
                               "   1112   70.1  python3                          ▁▃▄▅▆\n"
                               "   1234   45.3  chrome                           ▄▄▄▄▄\n"
                               "   5678   30.6  cc1plus                          ▁▂█▇▃\n"
                               "   1314    5.8  Xorg                             ▁▁▁▁▁\n"
                               "    910    2.2  mysqld                           ▁▁▁▁▁\n");
}

}  // namespace
}  // namespace taskheat
