// The five example samples played into a model: the known tops, histories and reports.
#include "app/example_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/monitor_model.hpp"
#include "app/reports.hpp"

namespace taskheat {
namespace {

// Plays the built-in example samples into a monitor model while stdout is captured, then checks
// both the printed text and the state left behind. The captured text is cut into one piece per
// sample, and the first process row of each piece gives that sample's top pid. The heading text
// here must match the printed one byte for byte, since it is used both to find the rows and to
// compare a whole report.
const char* const header = "    PID   %CPU  COMMAND                          HISTORY\n";

// The reports of one play, split at their first lines.
std::vector<std::string> split_reports(const std::string& out) {
    std::vector<std::string> reports;
    for (std::size_t at = 0; at < out.size();) {
        // Searching from at + 1 steps past the marker that opens the current piece. Text before
        // the first marker would become a piece of its own and so upset the count of five.
        std::size_t next = out.find("--- sample ", at + 1);
        if (next == std::string::npos) next = out.size();
        reports.push_back(out.substr(at, next - at));
        at = next;
    }
    return reports;
}

// The pid of the first row of a report, which is the sample's top.
int first_row_pid(const std::string& report) {
    std::size_t rows = report.find(header);
    if (rows == std::string::npos) return -1;
    // The pid column is 7 characters wide, so "   1112" is cut out and stoi skips the blanks to
    // give 1112.
    return std::stoi(report.substr(rows + std::string(header).size(), 7));
}

TEST(ExampleData, FiveSamplesGiveTheKnownResults) {
    MonitorState state;
    testing::internal::CaptureStdout();
    play_example_samples(state, parse_top_count("10"));
    std::vector<std::string> reports = split_reports(testing::internal::GetCapturedStdout());

    ASSERT_EQ(reports.size(), 5u);
    std::vector<int> tops;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        // With start position 0, rfind can match only at the very beginning, which makes this a
        // prefix test.
        EXPECT_EQ(reports[i].rfind("--- sample " + std::to_string(i + 1) + ": top 10 by CPU% ---\n", 0), 0u);
        tops.push_back(first_row_pid(reports[i]));
    }
    EXPECT_EQ(tops, (std::vector<int>{1234, 1234, 5678, 5678, 1112}));
    EXPECT_EQ(state.top_history, (std::vector<double>{44.0, 46.2, 95.8, 81.2, 70.1}));
    // The peak comes from the third sample and outlives the later, lower tops of 81.2 and 70.1.
    EXPECT_EQ(state.peak_top_percent, 95.8);
    EXPECT_EQ(state.top_pid, 1112);
    EXPECT_EQ(state.sample_count, 5u);

    std::vector<std::string> list;
    for (const ProcessRecord* r : rank_records(state))
        list.push_back(std::to_string(r->pid) + " " + history_sparkline(*r, SparkRamp::List));
    EXPECT_EQ(list, (std::vector<std::string>{"1112 .-=+*", "1234 =====", "5678 .:@#-", "1314 .....",
                                              "910 ....."}));
    EXPECT_EQ(summary_line_text(state, rank_records(state)),
              "mock: 5 samples; top pid 1112 at 70.1% CPU; peak top 95.8%");
    EXPECT_EQ(reports.back(), std::string("--- sample 5: top 10 by CPU% ---\n") + header +
                                  "   1112   70.1  python3                          ▁▃▄▅▆\n"
                                  "   1234   45.3  chrome                           ▄▄▄▄▄\n"
                                  "   5678   30.6  cc1plus                          ▁▂█▇▃\n"
                                  "   1314    5.8  Xorg                             ▁▁▁▁▁\n"
                                  "    910    2.2  mysqld                           ▁▁▁▁▁\n");
}

TEST(ExampleData, EveryReportShowsTheRowCountItWasGiven) {
    const struct {
        long rows;
        std::size_t lines;  // per report: two heading lines and the rows
    } cases[] = {{3, 5}, {1, 3}, {10, 7}};
    // The samples hold five processes, so asking for 10 rows gives 2 + 5 = 7 lines, while 3 gives
    // 2 + 3 = 5.
    for (const auto& c : cases) {
        MonitorState state;
        testing::internal::CaptureStdout();
        play_example_samples(state, c.rows);
        std::vector<std::string> reports = split_reports(testing::internal::GetCapturedStdout());
        ASSERT_EQ(reports.size(), 5u) << c.rows;
        for (const std::string& report : reports)
            EXPECT_EQ(static_cast<std::size_t>(std::count(report.begin(), report.end(), '\n')), c.lines)
                << c.rows << "\n"
                << report;
    }
}

}  // namespace
}  // namespace taskheat
