// The /proc readers against small fixture trees, and the CPU share formula.
#include "app/sampler.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "tests/support/fake_proc.hpp"
#include "tests/support/test_support.hpp"

namespace taskheat {
namespace {

std::map<int, ProcessReading> read_all(const std::string& root) {
    std::map<int, ProcessReading> readings;
    for_each_process_reading([&](const ProcessReading& r) { readings[r.pid] = r; }, root);
    return readings;
}

TEST(ProcessWalk, ReadsOnlyNumericEntriesWithAWholeStatLine) {
    auto readings = read_all(test_support::fixture_path("proc/edge"));
    // 'self' and '123abc' are no processes; 88 is cut short, 66 has no ')',
    // 44 is empty and 99 has no stat file.
    std::vector<int> pids;
    for (const auto& [pid, reading] : readings) pids.push_back(pid);
    EXPECT_EQ(pids, (std::vector<int>{1, 42, 55, 77, 123}));
    EXPECT_STREQ(readings[1].name, "init");
    EXPECT_EQ(readings[1].ticks, 100u);
    EXPECT_EQ(readings[123].ticks, 5u);
}

TEST(ProcessWalk, KeepsNamesWithSpacesParenthesesAndNewlinesWhole) {
    auto readings = read_all(test_support::fixture_path("proc/edge"));
    EXPECT_STREQ(readings[42].name, "a b) (c");
    EXPECT_EQ(readings[42].ticks, 33u);  // (14) utime 11 + (15) stime 22
    // A newline in the name must not hide the process.
    EXPECT_STREQ(readings[55].name, "nl\nhide");
    EXPECT_EQ(readings[55].ticks, 10u);
}

TEST(ProcessWalk, CutsLongNamesTo255Bytes) {
    auto readings = read_all(test_support::fixture_path("proc/edge"));
    std::string expected;
    while (expected.size() < 300) expected += "abcdefghij";
    EXPECT_EQ(std::string(readings[77].name), expected.substr(0, 255));
    EXPECT_EQ(readings[77].ticks, 3u);
}

TEST(ProcessWalk, MissingRootHandsOverNothing) {
    EXPECT_TRUE(read_all(test_support::make_temp_dir() + "/no-proc").empty());
}

TEST(ProcessStat, ParsesOrRejectsLines) {
    struct Case {
        const char* text;
        bool ok;
        const char* name;
        std::uint64_t ticks;
    };
    const Case cases[] = {
        {"5 (sh) S 1 2 3 4 5 6 7 8 9 10 11 12", true, "sh", 23},
        {"5 (sh) S 1 2 3 4 5 6 7 8 9 10 11", false, "", 0},      // ends before (15) stime
        {"5 (sh) S 1 2 3 4 5 6 7 8 9 10 11\n12", false, "", 0},  // stime on the next line
        {"5 () S 1 2 3 4 5 6 7 8 9 10 1 2", true, "", 3},
        {"5 (a)b) S  1 2 3 4 5 6 7 8 9 10 4 5 x", true, "a)b", 9},  // runs of spaces count as one
        {"5 )x( S 1 2 3 4 5 6 7 8 9 10 4 5", false, "", 0},
        {"5 sh S 1 2 3 4 5 6 7 8 9 10 4 5", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        ProcessReading reading;
        EXPECT_EQ(parse_process_stat(c.text, 5, reading), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(reading.pid, 5);
        EXPECT_STREQ(reading.name, c.name) << c.text;
        EXPECT_EQ(reading.ticks, c.ticks) << c.text;
    }
}

TEST(TotalTicks, SumsEveryCounterOfTheFirstLine) {
    EXPECT_EQ(read_total_ticks(test_support::fixture_path("proc/edge")), 100u);
    // Tabs separate too; a token without leading digits counts as 0.
    EXPECT_EQ(read_total_ticks(test_support::fixture_path("proc/no_procs_running")), 6u);
    EXPECT_EQ(read_total_ticks(test_support::make_temp_dir()), 0u);
}

// Guest and guest_nice are already counted in user and nice; a counter a later kernel
// appends is not known to be time (a copy of idle would shrink every share).
TEST(TotalTicks, AddsTheFirstEightCountersOnly) {
    EXPECT_EQ(read_total_ticks(test_support::fixture_path("proc/guest")), 1000u);
    struct Case {
        const char* line;
        std::uint64_t total;
    };
    const Case cases[] = {
        {"cpu  1000 0 0 0 0 0 0 0 1000 0\n", 1000},
        {"cpu  1 2 3 4 5 6 7 8 90 100\n", 36},
        {"cpu  1 2 3 4 5 6 7 8 90 100 1000 2000\n", 36},  // counters after guest_nice do not
        {"cpu  100 0 50 800 0 0 0 0 0 0 800\n", 950},     // a copy of idle appended
        {"cpu  1 2 3 4 5 6 7 8\n", 36},                   // an older kernel without guest fields
        {"cpu  1 2 3 4 5 6 7 8 90\n", 36},
    };
    for (const Case& c : cases) {
        test_support::FakeProc proc;
        proc.stat_text(c.line);
        EXPECT_EQ(read_total_ticks(proc.root), c.total) << c.line;
    }
}

TEST(TotalTicks, RealMachineCountsUp) { EXPECT_GT(read_total_ticks(), 0u); }

// The moment is on the clock of a process's start time: a child forked between two
// readings of it started within them, to the tick.
TEST(BootClock, BracketsTheStartTimeOfAProcessStartedBetweenTwoReadings) {
    std::uint64_t before = boot_clock_ticks();
    pid_t child = test_support::fork_idle_child();
    ASSERT_GE(child, 0);
    std::string text = test_support::read_file("/proc/" + std::to_string(child) + "/stat");
    std::uint64_t after = boot_clock_ticks();
    test_support::signal_child(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ProcessReading reading;
    ASSERT_TRUE(parse_process_stat(text, child, reading)) << text;
    EXPECT_GT(before, 0u);
    EXPECT_LE(before, reading.start_time);
    EXPECT_LE(reading.start_time, after);
    // Read beside the total, so that the two describe the same instant.
    CpuCounters counters = read_cpu_counters();
    EXPECT_GE(counters.moment, after);
    EXPECT_LE(counters.moment, boot_clock_ticks());
}

// Under hidepid a process can appear without being created; the mount is found by its
// device, and both spellings of the option are known.
TEST(MountInfo, ShowsEveryProcessOnlyWithoutHidepidOrSubset) {
    struct Case {
        const char* what;
        std::string text;
        bool every;
    };
    auto line = [](const char* device, const char* mount_options, const char* super_options) {
        return std::string("26 32 ") + device + " / /proc " + mount_options + " shared:12 - proc proc " +
               super_options + "\n";
    };
    const std::string other = "25 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw,hidepid=2\n";
    const Case cases[] = {
        {"no options", other + line("0:24", "rw,relatime", "rw"), true},
        {"hidepid=0", line("0:24", "rw", "rw,hidepid=0"), true},
        {"hidepid=off", line("0:24", "rw", "rw,hidepid=off"), true},
        {"hidepid=1", line("0:24", "rw", "rw,hidepid=1"), false},
        {"hidepid=2", line("0:24", "rw", "rw,hidepid=2,gid=4"), false},
        {"hidepid=noaccess", line("0:24", "rw", "rw,hidepid=noaccess"), false},
        {"hidepid=invisible", line("0:24", "rw", "rw,hidepid=invisible"), false},
        {"hidepid=ptraceable", line("0:24", "rw", "rw,hidepid=ptraceable"), false},
        {"subset=pid", line("0:24", "rw", "rw,subset=pid"), false},
        {"another device hides", line("0:25", "rw", "rw,hidepid=2") + line("0:24", "rw", "rw"), true},
        {"a bind mount of the same device hides",
         line("0:24", "rw", "rw") + line("0:24", "rw", "rw,hidepid=2"), false},
        {"no optional fields", "26 32 0:24 / /proc rw - proc proc rw,hidepid=invisible\n", false},
        {"not listed", other + line("0:25", "rw", "rw"), false},
        {"a longer device number", line("0:240", "rw", "rw"), false},
        {"no separator", "26 32 0:24 / /proc rw shared:12 proc proc rw\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(mount_shows_every_process(c.text, 0, 24), c.every) << c.what;
}

TEST(MountInfo, TheRealProcIsFoundByItsDevice) {
    ProcessListing listing;
    ASSERT_TRUE(open_process_listing(listing, "/proc"));
    std::string mounts = test_support::read_file("/proc/self/mountinfo");
    bool hidden =
        mounts.find(" /proc ") != std::string::npos &&
        (mounts.find("hidepid=") != std::string::npos || mounts.find("subset=") != std::string::npos);
    if (!hidden) {
        EXPECT_TRUE(listing_shows_every_process(listing)) << mounts;
    }
    close_process_listing(listing);
    // A tree that is not the kernel's own is never trusted with it.
    ProcessListing tree;
    ASSERT_TRUE(open_process_listing(tree, test_support::fixture_path("proc/edge")));
    EXPECT_FALSE(listing_shows_every_process(tree));
    close_process_listing(tree);
}

TEST(CpuCounters, ReadTheTotalAndTheProcessesCreatedSinceBoot) {
    const std::string long_line = "intr " + std::string(17000, '0') + "\n";
    struct Case {
        std::string text;
        std::uint64_t total;
        std::optional<std::uint64_t> created;
    };
    const Case cases[] = {
        {"cpu  1 2 3\ncpu0 1 2 3\nctxt 9\nprocesses 41231\nprocs_running 2\n", 6, 41231},
        {"cpu  1 2 3\nprocs_running 2\n", 6, std::nullopt},
        {"cpu  1 2 3\nprocesses_x 4\nprocesses 5\n", 6, 5},
        {"cpu  1 2 3\nprocesses \n", 6, std::nullopt},
        {"cpu  1 2 3\nprocesses 77", 6, std::nullopt},                    // cut inside the number
        {"cpu  1 2 3\n" + long_line + "processes 8\n", 6, std::nullopt},  // past the part read
    };
    for (const Case& c : cases) {
        test_support::FakeProc proc;
        proc.stat_text(c.text);
        CpuCounters counters = read_cpu_counters(proc.root);
        EXPECT_EQ(counters.total_ticks, c.total) << c.text.substr(0, 60);
        EXPECT_EQ(counters.created, c.created) << c.text.substr(0, 60);
    }
    EXPECT_EQ(read_cpu_counters(test_support::make_temp_dir()).created, std::nullopt);
    CpuCounters real = read_cpu_counters();
    EXPECT_GT(real.total_ticks, 0u);
    EXPECT_TRUE(real.created.has_value());
}

TEST(CpuShare, FollowsTheFormula) {
    struct Case {
        std::uint64_t ticks, previous, total_delta;
        std::optional<double> share;
    };
    const Case cases[] = {
        {1050, 1000, 400, 12.5},       {450, 500, 400, 0.0},  // pid reused by a younger process
        {1050, 1000, 0, std::nullopt},                        // no time has passed
        {100, 0, 400, 25.0},                                  // measured at 0 ticks before
        {1800, 1000, 400, 200.0},                             // not capped
    };
    for (const Case& c : cases) EXPECT_EQ(cpu_share(c.ticks, c.previous, c.total_delta), c.share) << c.ticks;
}

TEST(LogValues, CountsDigitEntriesAndReadsProcsRunning) {
    // Ten entries begin with a digit, '123abc' among them.
    EXPECT_EQ(read_log_values_from(test_support::fixture_path("proc/edge")),
              (std::vector<std::string>{"10", "3"}));
    EXPECT_EQ(read_log_values_from(test_support::fixture_path("proc/no_procs_running")),
              (std::vector<std::string>{"2", "0"}));
    EXPECT_EQ(read_log_values_from(test_support::make_temp_dir() + "/no-proc"),
              (std::vector<std::string>{"0", "0"}));
}

TEST(LogValues, NegativeProcsRunningKeepsItsSign) {
    test_support::FakeProc proc;
    proc.stat_text("cpu 1\nprocs_running   -4\nprocs_running 9\n");
    EXPECT_EQ(read_log_values_from(proc.root), (std::vector<std::string>{"0", "-4"}));
}

TEST(LogValues, RealProcHasProcesses) {
    std::vector<std::string> values = read_log_values();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_GT(std::stol(values[0]), 0);
    EXPECT_GT(std::stol(values[1]), 0);  // this test itself is running
}

}  // namespace
}  // namespace taskheat
