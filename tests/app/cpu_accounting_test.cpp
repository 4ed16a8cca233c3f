// Where each CPU tick of a sample is shown: processes started since the last sample, records
// that come back after a gap, gone processes in the ranking. Fake /proc trees with exact
// ticks and start times, sampled at moments the test gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/monitor_model.hpp"
#include "app/sampler.hpp"
#include "app/sampler_cache.hpp"
#include "tests/app/model_lookup.hpp"
#include "tests/support/fake_proc.hpp"
#include "tests/support/test_support.hpp"

namespace taskheat {
namespace {

using test_model::counters_at;
using test_model::find;
using test_model::ranked_pids;
using test_support::FakeProc;

// What a process older than a time namespace's boot-clock offset of -200 s reads as its
// start time: a value that went below zero and wrapped.
constexpr std::uint64_t wrapped_start = UINT64_MAX - 20000 + 1;

// Watching starts at moment 1000; the first sample is at 1100 (total 10000 -> 10400), the
// second at 1200 (-> 10800). Process 5 lives throughout from start time 500 with 100
// ticks; the case's process 9 is first read at the sample `first_read`.
TEST(NewbornProcess, ShowsAllItsTicksAtItsFirstReadingWhenStartedSinceTheLastSample) {
    struct Case {
        const char* what;
        int first_read;                      // 1 or 2
        std::optional<std::uint64_t> start;  // empty: the line ends before (22)
        std::uint64_t ticks;                 // at its first reading
        std::optional<double> share;         // at its first reading; empty: none
    };
    const Case cases[] = {
        {"started after the last sample", 2, 1150, 40, 10.0},
        {"started in the tick right after the last sample", 2, 1101, 4, 1.0},
        {"started in the same tick as the last sample, its pid new", 2, 1100, 40, 10.0},
        {"start time past this sample's moment", 2, 1201, 40, std::nullopt},
        {"start time that wrapped (a boot clock behind)", 2, wrapped_start, 40, std::nullopt},
        {"start time that wrapped, first sample of the watch", 1, wrapped_start, 80, std::nullopt},
        {"there at the last sample but not read then", 2, 1050, 40, std::nullopt},
        {"start time 0", 2, 0, 40, std::nullopt},
        {"no start time", 2, std::nullopt, 40, std::nullopt},
        {"started after the watch began", 1, 1010, 80, 20.0},
        {"there before the watch began", 1, 990, 80, std::nullopt},
        {"there before the watch began, same tick", 1, 1000, 80, std::nullopt},
        {"started after the last sample, 0 ticks yet", 2, 1190, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProc proc;
        proc.total(10000);
        proc.process({.pid = 5, .utime = 100, .start_time = 500});
        MonitorState state;
        SamplerCache cache;
        start_live_watch(state, counters_at(proc.root, 1000));
        proc.total(10400);
        if (c.first_read == 1) proc.process({.pid = 9, .utime = c.ticks, .start_time = c.start});
        take_live_sample(state, cache, counters_at(proc.root, 1100), proc.root);
        proc.total(10800);
        proc.process({.pid = 5, .utime = 120, .start_time = 500});
        if (c.first_read == 2) proc.process({.pid = 9, .utime = c.ticks, .start_time = c.start});
        if (c.first_read == 1) proc.process({.pid = 9, .utime = c.ticks + 8, .start_time = c.start});
        take_live_sample(state, cache, counters_at(proc.root, 1200), proc.root);

        ASSERT_NE(find(state, 9), nullptr);
        const ProcessRecord& record = *find(state, 9);
        if (c.first_read == 2) {
            EXPECT_EQ(record.history_count, c.share ? 1 : 0);
            EXPECT_DOUBLE_EQ(record.cpu_percent, c.share.value_or(0.0));
            if (c.share) {
                EXPECT_DOUBLE_EQ(record.history[0], *c.share);
            }
        } else {
            // The first sample showed the share; the second the 8 ticks since.
            ASSERT_EQ(record.history_count, c.share ? 2 : 1);
            if (c.share) {
                EXPECT_DOUBLE_EQ(record.history[0], *c.share);
            }
            EXPECT_DOUBLE_EQ(record.cpu_percent, 2.0);
        }
        EXPECT_DOUBLE_EQ(find(state, 5)->cpu_percent, 5.0);
        // Measured from this reading on, whatever the first one showed.
        proc.total(11200);
        proc.process({.pid = 9, .utime = c.ticks + 20, .start_time = c.start});
        take_live_sample(state, cache, counters_at(proc.root, 1300), proc.root);
        EXPECT_DOUBLE_EQ(find(state, 9)->cpu_percent, c.first_read == 2 ? 5.0 : 3.0);
    }
}

// A walk of thousands of processes takes long and not the same time twice: each process is
// measured against the machine's ticks over its own read-to-read interval, the sample's total
// delta times that interval over the one between the two totals. Four CPUs: 400 ticks a
// second. The totals are read at 11 s and 12 s; each process at some milliseconds after.
TEST(ReadMoments, EachProcessIsMeasuredOverItsOwnReadToReadInterval) {
    struct Case {
        const char* what;
        int first_read_ms;    // after the first total; -1: not there yet
        int second_read_ms;   // after the second
        int start_ms;         // since boot
        std::uint64_t ticks;  // used between its readings, or since it started
        double share;
    };
    const Case cases[] = {
        {"read at the same point of both walks", 10, 10, 5000, 100, 25.0},
        {"read later in a longer walk", 10, 510, 5000, 150, 25.0},
        {"read earlier than last time", 500, 10, 5000, 51, 25.0},
        {"started since, read late", -1, 500, 11100, 120, 20.0},
        {"started during the walk, after the total was read", -1, 500, 12200, 25, 100.0 * 25 / 600},
    };
    const long per_second = sysconf(_SC_CLK_TCK);
    ASSERT_GT(per_second, 0);
    auto ns = [](std::int64_t ms) { return static_cast<std::uint64_t>(ms) * 1000000u; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProc proc;
        std::map<std::int32_t, std::uint64_t> read_at;
        ReadClock clock = [&](std::int32_t pid) { return read_at.at(pid); };
        auto at_ms = [&](std::int64_t ms) {
            CpuCounters counters = read_cpu_counters(proc.root);
            counters.moment_ns = ns(ms);
            counters.moment = clock_ticks_of(counters.moment_ns);
            return counters;
        };
        std::uint64_t start =
            static_cast<std::uint64_t>(c.start_ms) * static_cast<std::uint64_t>(per_second) / 1000;
        proc.total(10000);
        MonitorState state;
        SamplerCache cache;
        start_live_watch(state, at_ms(10000));
        proc.total(10400);
        if (c.first_read_ms >= 0) {
            proc.process({.pid = 9, .utime = 1000, .start_time = start});
            read_at[9] = ns(11000 + c.first_read_ms);
        }
        take_live_sample(state, cache, at_ms(11000), proc.root, all_ranked, clock);
        proc.total(10800);
        proc.process({.pid = 9, .utime = (c.first_read_ms >= 0 ? 1000 : 0) + c.ticks, .start_time = start});
        read_at[9] = ns(12000 + c.second_read_ms);
        take_live_sample(state, cache, at_ms(12000), proc.root, all_ranked, clock);
        ASSERT_NE(find(state, 9), nullptr);
        EXPECT_NEAR(find(state, 9)->cpu_percent, c.share, 1e-9);
    }
}

// A pid taken by a younger process starts over: a newborn when it started after the last
// sample, else (a start time before it can only be a misreading) no share.
TEST(NewbornProcess, AReusedPidIsNewbornWhenItsProcessStartedSinceTheLastSample) {
    struct Case {
        const char* what;
        std::uint64_t new_start;
        std::uint64_t ticks;
        double share;
        int history;
    };
    const Case cases[] = {
        {"started after the last sample", 1150, 30, 7.5, 1},
        {"fewer ticks than the old one had", 1150, 10, 2.5, 1},
        {"started before the last sample", 1050, 30, 0.0, 0},
        {"started in the same tick as the last sample, which read the pid", 1120, 30, 0.0, 0},
        {"start time that wrapped", wrapped_start, 30, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProc proc;
        proc.total(10000);
        proc.process({.pid = 9, .utime = 400, .start_time = 500});
        MonitorState state;
        SamplerCache cache;
        start_live_watch(state, counters_at(proc.root, 1000));
        proc.total(10400);
        proc.process({.pid = 9, .utime = 440, .start_time = 500});
        take_live_sample(state, cache, counters_at(proc.root, 1100), proc.root);
        proc.total(10800);
        proc.process({.pid = 9, .utime = 480, .start_time = 500});
        take_live_sample(state, cache, counters_at(proc.root, 1120), proc.root);
        ASSERT_DOUBLE_EQ(find(state, 9)->cpu_percent, 10.0);

        proc.total(11200);
        proc.process({.pid = 9, .utime = c.ticks, .start_time = c.new_start});
        take_live_sample(state, cache, counters_at(proc.root, 1250), proc.root);
        const ProcessRecord& record = *find(state, 9);
        EXPECT_DOUBLE_EQ(record.cpu_percent, c.share);
        EXPECT_EQ(record.history_count, c.history);
    }
}

// Without the moment of the last sample (a sample never started by a watch) no process
// counts as started since.
TEST(NewbornProcess, NoMomentMeansNoNewborn) {
    FakeProc proc;
    proc.total(10000);
    MonitorState state;
    SamplerCache cache;
    take_live_sample(state, cache, counters_at(proc.root, 0), proc.root);
    EXPECT_EQ(state.previous_moment, 0u);
    proc.total(10400);
    proc.process({.pid = 9, .utime = 40, .start_time = 1150});
    take_live_sample(state, cache, counters_at(proc.root, 1200), proc.root);
    EXPECT_EQ(find(state, 9)->history_count, 0);
    EXPECT_EQ(state.previous_moment, 1200u);
    // The moment of a reset is unknown too; Refresh takes it beside the first total.
    reset_monitor(state);
    EXPECT_EQ(state.previous_moment, 0u);
    start_live_watch(state, counters_at(proc.root, 1300));
    EXPECT_EQ(state.previous_moment, 1300u);
    EXPECT_EQ(state.previous_total, 10400u);
}

// Without <proc_root>/stat (/proc mounted with subset=pid) no share can be measured: the
// first sample of the program that finds it missing says so, no later one, not even after a
// Refresh, and a sample that reads it says nothing.
TEST(MissingCpuCounters, TheFirstSampleWithoutThemSaysSoOnce) {
    FakeProc proc;
    proc.process({.pid = 9, .utime = 40, .start_time = 500});
    MonitorState state;
    SamplerCache cache;
    start_live_watch(state, proc.root);
    std::vector<bool> said;
    for (int i = 0; i < 3; ++i)
        said.push_back(take_live_sample(state, cache, proc.root).cpu_counters_first_missing);
    start_live_watch(state, proc.root);
    said.push_back(take_live_sample(state, cache, proc.root).cpu_counters_first_missing);
    EXPECT_EQ(said, (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(find(state, 9)->cpu_percent, 0.0);

    FakeProc readable;
    readable.total(10000);
    MonitorState other;
    SamplerCache other_cache;
    start_live_watch(other, readable.root);
    EXPECT_FALSE(take_live_sample(other, other_cache, readable.root).cpu_counters_first_missing);
}

// A record that the last sample did not read (gone from the folder, unreadable) and that is
// read again starts from its new reading: the ticks of the missed samples are shown nowhere,
// never as one interval's share. Its history gets nothing for the gap.
TEST(ComingBack, ARecordNotReadAtTheLastSampleStartsAgainFromItsNewReading) {
    struct Case {
        const char* what;
        int missed;       // samples that did not read it
        bool unreadable;  // still listed, its stat file cut short
    };
    const Case cases[] = {
        {"gone for one sample", 1, false},
        {"gone for three samples", 3, false},
        {"unreadable for one sample", 1, true},
        {"unreadable for two samples", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProc proc;
        std::uint64_t total = 10000, moment = 1000, ticks = 1000;
        proc.total(total);
        proc.process({.pid = 9, .utime = ticks, .start_time = 500});
        MonitorState state;
        SamplerCache cache;
        start_live_watch(state, counters_at(proc.root, moment));
        auto sample = [&] {
            proc.total(total += 400);
            take_live_sample(state, cache, counters_at(proc.root, moment += 100), proc.root);
        };
        sample();
        proc.process({.pid = 9, .utime = ticks += 40, .start_time = 500});
        sample();
        ASSERT_DOUBLE_EQ(find(state, 9)->cpu_percent, 10.0);
        for (int i = 0; i < c.missed; ++i) {
            ticks += 40;
            if (c.unreadable)
                proc.process_text(9, "9 (p9) S 1");
            else
                proc.end(9);
            sample();
            EXPECT_EQ(find(state, 9)->seen, 0u);
            EXPECT_EQ(find(state, 9)->cpu_percent, 0.0);
        }
        proc.process({.pid = 9,
                      .utime = ticks += 40,
                      .start_time = 500});  // 40 ticks of each missed sample and this one
        sample();
        const ProcessRecord* back = find(state, 9);
        EXPECT_EQ(back->seen, 1u);
        EXPECT_EQ(back->cpu_percent, 0.0);
        EXPECT_EQ(back->history_count, 1);
        proc.process({.pid = 9, .utime = ticks += 20, .start_time = 500});
        sample();
        EXPECT_DOUBLE_EQ(find(state, 9)->cpu_percent, 5.0);
        EXPECT_EQ(find(state, 9)->history_count, 2);
    }
}

// At equal shares a process the latest sample read ranks before one it did not: gone ones
// wait at 0.0 below the live, each group by pid as before.
TEST(Ranking, AtEqualSharesTheProcessesReadRankBeforeTheGone) {
    MonitorState state;
    struct Row {
        int pid;
        double share;
        bool seen;
    };
    const Row rows[] = {{3, 0.0, false}, {40, 0.0, true}, {8, 2.0, true}, {2, 0.0, false},
                        {50, 0.0, true}, {9, 2.0, false}, {7, 2.0, true}};
    for (const Row& row : rows) {
        ProcessRecord& record = find_or_create_record(state, row.pid);
        record.cpu_percent = row.share;
        record.seen = row.seen ? 1 : 0;
    }
    EXPECT_EQ(ranked_pids(rank_records(state)), (std::vector<int>{7, 8, 9, 40, 50, 2, 3}));
    EXPECT_EQ(ranked_pids(rank_records(state, 5)), (std::vector<int>{7, 8, 9, 40, 50}));

    // Through samples: 3 ends; the idle 20 and 30 and the busy 40 live on.
    FakeProc proc;
    proc.total(10000);
    for (int pid : {3, 20, 30, 40}) proc.process({.pid = pid, .utime = 100, .start_time = 500});
    MonitorState live;
    SamplerCache cache;
    start_live_watch(live, counters_at(proc.root, 1000));
    take_live_sample(live, cache, counters_at(proc.root, 1100), proc.root);
    proc.end(3);
    proc.total(10400);
    proc.process({.pid = 40, .utime = 140, .start_time = 500});
    LiveSample sample = take_live_sample(live, cache, counters_at(proc.root, 1200), proc.root);
    EXPECT_EQ(ranked_pids(sample.ranking), (std::vector<int>{40, 20, 30, 3}));
    EXPECT_EQ(live.top_pid, 40);
}

}  // namespace
}  // namespace taskheat
