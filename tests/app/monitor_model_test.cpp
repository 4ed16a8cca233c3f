// The process table driven through live samples over small fake /proc trees.
#include "app/monitor_model.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/sampler.hpp"
#include "app/sampler_cache.hpp"
#include "tests/app/model_lookup.hpp"
#include "tests/support/fake_proc.hpp"
#include "tests/support/test_support.hpp"

namespace taskheat {
namespace {

using test_model::kept_files_of;
using test_model::ranked_pids;
using test_support::FakeProc;

const ProcessRecord& record_of(MonitorState& state, int pid) { return find_or_create_record(state, pid); }

TEST(LiveSample, FirstSampleAfterResetHasNoShares) {
    FakeProc proc;
    proc.total(1000);
    proc.process({.pid = 30, .name = "thirty", .utime = 50, .stime = 50});
    proc.process({.pid = 20, .name = "twenty", .utime = 10});
    MonitorState state;
    SamplerCache cache;
    start_live_watch(state, proc.root);
    proc.total(1400);
    LiveSample sample = take_live_sample(state, cache, proc.root);
    EXPECT_EQ(sample.top_value, 0.0);
    EXPECT_EQ(state.top_pid, 20);  // all at 0.0: the lowest pid ranks first
    EXPECT_EQ(state.top_history, std::vector<double>{0.0});
    EXPECT_EQ(state.sample_count, 1u);
    EXPECT_EQ(state.previous_total, 1400u);
    ASSERT_EQ(state.records.size(), 2u);
    for (const ProcessRecord& r : state.records) {
        EXPECT_EQ(r.cpu_percent, 0.0);
        EXPECT_EQ(r.history_count, 0);
        EXPECT_EQ(r.seen, 1u);
    }
}

TEST(LiveSample, SharesHistoriesAndEndedProcesses) {
    FakeProc proc;
    proc.total(10000);
    proc.process({.pid = 7, .name = "busy", .utime = 600, .stime = 400});
    proc.process({.pid = 9, .name = "idle one", .utime = 5, .stime = 5});
    MonitorState state;
    SamplerCache cache;
    start_live_watch(state, proc.root);
    take_live_sample(state, cache, proc.root);  // first sight of both

    proc.total(10400);
    proc.process({.pid = 7, .name = "busy", .utime = 630, .stime = 420});  // 1000 -> 1050 ticks
    proc.process({.pid = 9, .name = "idle one", .utime = 5, .stime = 5});
    LiveSample sample = take_live_sample(state, cache, proc.root);
    EXPECT_DOUBLE_EQ(sample.top_value, 12.5);
    EXPECT_EQ(ranked_pids(sample.ranking), (std::vector<int>{7, 9}));
    EXPECT_EQ(state.top_pid, 7);
    EXPECT_DOUBLE_EQ(state.peak_top_percent, 12.5);
    EXPECT_EQ(record_of(state, 9).history_count, 1);
    EXPECT_EQ(record_of(state, 9).history[0], 0.0);

    // 7 ends; 9 moves; 9's pid is then reused by a younger process.
    proc.end(7);
    proc.total(10800);
    proc.process({.pid = 9, .name = "idle one", .utime = 25, .stime = 5});
    sample = take_live_sample(state, cache, proc.root);
    const ProcessRecord& gone = record_of(state, 7);
    EXPECT_EQ(gone.cpu_percent, 0.0);
    EXPECT_EQ(gone.seen, 0u);
    EXPECT_STREQ(gone.name, "busy");
    ASSERT_EQ(gone.history_count, 1);
    EXPECT_DOUBLE_EQ(gone.history[0], 12.5);
    EXPECT_DOUBLE_EQ(record_of(state, 9).cpu_percent, 5.0);
    EXPECT_EQ(state.top_pid, 9);
    EXPECT_DOUBLE_EQ(state.peak_top_percent, 12.5);  // a lower top keeps the peak

    proc.total(11200);
    proc.process({.pid = 9, .name = "young", .utime = 1});
    take_live_sample(state, cache, proc.root);
    EXPECT_EQ(record_of(state, 9).cpu_percent, 0.0);
    EXPECT_STREQ(record_of(state, 9).name, "young");
    EXPECT_EQ(record_of(state, 9).history_count, 3);
    EXPECT_EQ(state.top_history.size(), 4u);
}

// A real process asleep in a read is quiet; once woken it runs, its schedstat text moves, and
// the next sample reads its stat file and shows the time it took.
TEST(LiveSample, OnProcAQuietProcessThatRunsIsReadAgain) {
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);
        char byte = 0;
        if (read(wake[0], &byte, 1) == 1) {
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        pause();
        _exit(0);
    }
    MonitorState state;
    SamplerCache cache;
    start_live_watch(state);
    for (int i = 0; i < 3; ++i) {
        take_live_sample(state, cache);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(state.record_index.count(child), 1u);
    ASSERT_NE(kept_files_of(cache, child), nullptr);
    EXPECT_TRUE(kept_files_of(cache, child)->quiet);
    EXPECT_DOUBLE_EQ(record_of(state, child).cpu_percent, 0.0);
    ASSERT_EQ(write(wake[1], "x", 1), 1);
    // Until it has run for a clock tick at least, however busy the machine.
    auto ticks_of = [](pid_t pid) {
        std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)  // from (3) state on: (14) utime, (15) stime
            if (i >= 14) ticks += std::stoll(field);
        return ticks;
    };
    auto ran_by =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(test_support::with_slack(10.0));
    while (ticks_of(child) == 0 && std::chrono::steady_clock::now() < ran_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(ticks_of(child), 0) << "the woken child never ran";
    ASSERT_NE(state.sample_count % full_read_interval, 0u);  // a sample that may leave stat files unread
    take_live_sample(state, cache);
    EXPECT_GT(record_of(state, child).cpu_percent, 0.0);
    test_support::signal_child(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(wake[0]);
    close(wake[1]);
    reset_monitor(state);
    forget_kept_files(cache);
}

// A tree that is not the kernel's /proc can change at will: it is listed every sample,
// whatever its counter of created processes says.
TEST(LiveSample, ATreeOutsideProcIsListedEverySample) {
    for (std::optional<std::uint64_t> created :
         {std::optional<std::uint64_t>(50), std::optional<std::uint64_t>()}) {
        SCOPED_TRACE(created ? "with a counter" : "without a counter");
        FakeProc proc;
        proc.total(1000, created);
        proc.process({.pid = 7, .name = "busy", .utime = 100});
        proc.process({.pid = 9, .name = "leaves", .utime = 5, .stime = 5});
        MonitorState state;
        SamplerCache cache;
        start_live_watch(state, proc.root);
        take_live_sample(state, cache, proc.root);

        proc.total(1400, created);
        proc.process({.pid = 7, .name = "busy", .utime = 200});
        proc.end(9);
        proc.process({.pid = 11, .name = "newcomer", .utime = 1});
        EXPECT_TRUE(take_live_sample(state, cache, proc.root).listed);
        EXPECT_DOUBLE_EQ(record_of(state, 7).cpu_percent, 25.0);
        EXPECT_EQ(record_of(state, 9).seen, 0u);
        EXPECT_EQ(state.record_index.count(11), 1u);
    }
}

// On the real /proc a process just created is in the next sample; samples with none created
// in between read the last sample's processes again, one that ended among them unseen, and
// the folder is listed again within listing_interval samples all the same. Other programs
// create processes at any time, so quiet samples are waited for.
TEST(LiveSample, OnProcOnlyACreatedProcessMakesASampleListTheFolder) {
    MonitorState state;
    SamplerCache cache;
    start_live_watch(state);
    take_live_sample(state, cache);
    pid_t child = test_support::fork_idle_child();
    ASSERT_GE(child, 0);
    EXPECT_TRUE(take_live_sample(state, cache).listed);
    ASSERT_EQ(state.record_index.count(child), 1u);
    EXPECT_EQ(record_of(state, child).seen, 1u);

    test_support::signal_child(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // The machine's count of created processes, read just before and just after each sample
    // (which reads it first): when it stood from before one sample to after the next, nothing
    // was created between their readings, and the second need not list.
    auto created = [] {
        std::istringstream stat(test_support::read_file("/proc/stat"));
        for (std::string word; stat >> word;)
            if (word == "processes" && stat >> word) return std::stoull(word);
        return 0ull;
    };
    bool reread = false;
    int quiet = 0;  // samples that had nothing created since the one before
    std::uint32_t unlisted_in_a_row = 0, longest = 0;
    auto until =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(test_support::with_slack(10.0));
    unsigned long long previous_before = created(), previous_after = previous_before;
    take_live_sample(state, cache);
    previous_after = created();
    for (int i = 0;
         (i < 3 * static_cast<int>(listing_interval) || !reread) && std::chrono::steady_clock::now() < until;
         ++i) {
        unsigned long long before = created();
        bool listed = take_live_sample(state, cache).listed;
        unsigned long long after = created();
        // Every tenth sample lists all the same.
        quiet += previous_before == previous_after && previous_after == before && before == after &&
                 state.sample_count % listing_interval != 0;
        previous_before = before;
        previous_after = after;
        reread = reread || !listed;
        unlisted_in_a_row = listed ? 0 : unlisted_in_a_row + 1;
        longest = std::max(longest, unlisted_in_a_row);
        EXPECT_EQ(record_of(state, child).seen, 0u) << "sample " << i;
    }
    bool every_process_visible = cache.every_process_visible;
    reset_monitor(state);
    forget_kept_files(cache);
    // Under hidepid a process can appear without being created: every sample lists.
    if (!every_process_visible) {
        EXPECT_FALSE(reread) << "/proc hides processes, yet a sample did not list it";
        return;
    }
    if (!reread && quiet == 0) GTEST_SKIP() << "the machine created processes between every two samples";
    EXPECT_TRUE(reread) << quiet << " samples had nothing created since the one before, yet all listed";
    EXPECT_LT(longest, listing_interval);
}

// A process that has not run leaves its schedstat file as it was: a quiet one (one thread,
// not running) is then taken as it was, without reading its stat file, but on every tenth
// sample. The fixture moves the stat file alone to show which were read.
TEST(LiveSample, AQuietProcessWhoseSchedstatStandsIsNotReadAgain) {
    struct Case {
        const char* name;
        char state;
        int threads;
        const char* sched_then;  // the schedstat text at the fourth sample
        bool read;
    } cases[] = {
        {"quiet, schedstat as before", 'S', 1, "100 5 3\n", false},
        {"quiet, scheduled in since", 'S', 1, "100 5 4\n", true},
        {"quiet, ran since", 'S', 1, "180 5 3\n", true},
        {"two threads", 'S', 2, "100 5 3\n", true},
        {"running", 'R', 1, "100 5 3\n", true},
        {"zombie", 'Z', 1, "100 5 3\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProc proc;
        proc.total(1000);
        proc.process({.pid = 7, .state = c.state, .utime = 100, .threads = c.threads});
        proc.sched(7, "100 5 3\n");
        MonitorState state;
        SamplerCache cache;
        start_live_watch(state, proc.root);
        for (int i = 0; i < 3; ++i) take_live_sample(state, cache, proc.root);  // the third compares

        proc.total(1400);
        proc.process({.pid = 7, .state = c.state, .utime = 200, .threads = c.threads});
        proc.sched(7, c.sched_then);
        take_live_sample(state, cache, proc.root);
        EXPECT_DOUBLE_EQ(record_of(state, 7).cpu_percent, c.read ? 25.0 : 0.0);
        while (state.sample_count % full_read_interval != 0) take_live_sample(state, cache, proc.root);
        proc.total(1800);
        take_live_sample(state, cache, proc.root);  // reads every stat file
        EXPECT_DOUBLE_EQ(record_of(state, 7).cpu_percent, c.read ? 0.0 : 25.0);
    }
}

// Without scheduler statistics the kernel writes "0 0 0" for every process, and without
// the file there is nothing to compare: the stat file is read every sample.
TEST(LiveSample, WithoutSchedulerCountsEveryStatFileIsRead) {
    for (const char* sched : {"0 0 0\n", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(sched ? sched : "no file");
        FakeProc proc;
        proc.total(1000);
        proc.process({.pid = 7, .state = 'S', .utime = 100});
        if (sched) proc.sched(7, sched);
        MonitorState state;
        SamplerCache cache;
        start_live_watch(state, proc.root);
        for (int i = 0; i < 3; ++i) take_live_sample(state, cache, proc.root);
        proc.total(1400);
        proc.process({.pid = 7, .state = 'S', .utime = 200});
        take_live_sample(state, cache, proc.root);
        EXPECT_DOUBLE_EQ(record_of(state, 7).cpu_percent, 25.0);
    }
}

TEST(LiveSample, NoNewShareWithoutTimePassing) {
    FakeProc proc;
    proc.total(500);
    proc.process({.pid = 3, .name = "three", .utime = 100});
    MonitorState state;
    SamplerCache cache;
    start_live_watch(state, proc.root);
    take_live_sample(state, cache, proc.root);
    proc.total(900);
    proc.process({.pid = 3, .name = "three", .utime = 140});
    take_live_sample(state, cache, proc.root);
    EXPECT_DOUBLE_EQ(record_of(state, 3).cpu_percent, 10.0);

    // The total stands still (or goes back): the shares stay as they were.
    proc.total(900);
    proc.process({.pid = 3, .name = "three", .utime = 300});
    take_live_sample(state, cache, proc.root);
    EXPECT_DOUBLE_EQ(record_of(state, 3).cpu_percent, 10.0);
    EXPECT_EQ(record_of(state, 3).history_count, 1);
    EXPECT_EQ(record_of(state, 3).previous_ticks, 300u);
    proc.total(100);
    take_live_sample(state, cache, proc.root);
    EXPECT_EQ(state.previous_total, 100u);
    EXPECT_EQ(record_of(state, 3).history_count, 1);
}

// A reading of 0 ticks is a measurement: the interval after it counts in full.
TEST(LiveSample, ProcessFirstReadAtZeroTicksGetsItsFirstInterval) {
    FakeProc proc;
    proc.total(1000);
    proc.process({.pid = 4, .name = "fresh", .utime = 0});
    MonitorState state;
    SamplerCache cache;
    start_live_watch(state, proc.root);
    proc.total(1400);
    take_live_sample(state, cache, proc.root);  // first sight: no share yet
    EXPECT_EQ(record_of(state, 4).history_count, 0);
    EXPECT_TRUE(record_of(state, 4).measured);

    proc.total(1800);
    proc.process({.pid = 4, .name = "fresh", .utime = 60, .stime = 40});  // 0 -> 100 ticks of 400
    LiveSample sample = take_live_sample(state, cache, proc.root);
    EXPECT_DOUBLE_EQ(record_of(state, 4).cpu_percent, 25.0);
    ASSERT_EQ(record_of(state, 4).history_count, 1);
    EXPECT_DOUBLE_EQ(record_of(state, 4).history[0], 25.0);
    EXPECT_DOUBLE_EQ(sample.top_value, 25.0);

    // One that stays at 0 ticks shows 0.0 from its second sample on.
    proc.process({.pid = 5, .name = "sleeper", .utime = 0});
    take_live_sample(state, cache, proc.root);
    proc.total(2200);
    take_live_sample(state, cache, proc.root);
    EXPECT_EQ(record_of(state, 5).history_count, 1);
    EXPECT_EQ(record_of(state, 5).cpu_percent, 0.0);
}

bool has_record(const MonitorState& state, int pid) {
    for (const ProcessRecord& r : state.records)
        if (r.pid == pid) return true;
    return false;
}

// An ended process stays at 0.0 for 31 samples and is forgotten at the 32nd;
// seeing it again in between starts the count over.
TEST(LiveSample, ForgetsARecordUnseenFor32Samples) {
    FakeProc proc;
    std::uint64_t total = 1000;
    proc.total(total);
    proc.process({.pid = 10, .name = "stays", .utime = 5, .stime = 5});
    proc.process({.pid = 20, .name = "vanishes", .utime = 5, .stime = 5});
    proc.process({.pid = 30, .name = "blinks", .utime = 5, .stime = 5});
    proc.process({.pid = 40, .name = "late", .utime = 5, .stime = 5});
    MonitorState state;
    SamplerCache cache;
    start_live_watch(state, proc.root);
    take_live_sample(state, cache, proc.root);
    std::vector<int> first_seen;  // directory order
    for (const ProcessRecord& r : state.records)
        if (r.pid != 20) first_seen.push_back(r.pid);
    proc.end(20);
    proc.end(30);
    for (int sample = 1; sample <= 40; ++sample) {
        proc.total(total += 100);
        if (sample == 20) proc.process({.pid = 30, .name = "blinks", .utime = 6, .stime = 5});
        if (sample == 21) proc.end(30);
        RankedRecords ranking = take_live_sample(state, cache, proc.root).ranking;
        EXPECT_EQ(has_record(state, 20), sample < 32) << sample;
        EXPECT_EQ(has_record(state, 30), sample < 20 + 32) << sample;
        EXPECT_EQ(ranking.size(), state.records.size()) << sample;
        if (sample == 31) {
            EXPECT_EQ(record_of(state, 20).cpu_percent, 0.0);
            EXPECT_STREQ(record_of(state, 20).name, "vanishes");
        }
    }
    // The rest keep their first-seen order and are still found by pid.
    std::vector<int> order;
    for (const ProcessRecord& r : state.records) order.push_back(r.pid);
    EXPECT_EQ(order, first_seen);
    EXPECT_STREQ(record_of(state, 40).name, "late");
    EXPECT_EQ(state.records.size(), 3u);
    EXPECT_EQ(record_of(state, 10).history_count, 32);

    // A pid that comes back after being forgotten is new again: no share in its first sample.
    proc.process({.pid = 20, .name = "again", .utime = 500});
    proc.total(total += 100);
    take_live_sample(state, cache, proc.root);
    EXPECT_EQ(record_of(state, 20).history_count, 0);
    EXPECT_EQ(state.records.back().pid, 20);
}

TEST(LiveSample, WithoutProcKeepsCountingAndKeepsTopPid) {
    FakeProc proc;
    proc.total(100);
    proc.process({.pid = 11, .name = "eleven", .utime = 1, .stime = 1});
    MonitorState state;
    SamplerCache cache;
    start_live_watch(state, proc.root);
    take_live_sample(state, cache, proc.root);
    ASSERT_EQ(state.top_pid, 11);

    std::string missing = proc.root + "/nothing-here";
    LiveSample sample = take_live_sample(state, cache, missing);
    EXPECT_EQ(sample.top_value, 0.0);
    EXPECT_EQ(state.top_pid, 11);
    EXPECT_EQ(state.sample_count, 2u);
    EXPECT_EQ(state.top_history.size(), 2u);
    EXPECT_EQ(record_of(state, 11).seen, 0u);

    MonitorState empty;
    SamplerCache empty_cache;
    start_live_watch(empty, missing);
    EXPECT_EQ(empty.previous_total, 0u);
    take_live_sample(empty, empty_cache, missing);
    EXPECT_EQ(empty.sample_count, 1u);
    EXPECT_TRUE(empty.records.empty());
    EXPECT_EQ(empty.top_pid, 0);
}

// A thread that keeps one CPU busy shows about 100 / number of CPUs percent.
TEST(LiveSample, OneBusyCpuIsAShareOfTheWholeMachine) {
    std::atomic<bool> stop{false};
    std::thread spinner([&] {
        volatile unsigned long n = 0;
        while (!stop.load(std::memory_order_relaxed)) n = n + 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    MonitorState state;
    SamplerCache cache;
    start_live_watch(state);
    auto cpu_seconds = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return t.tv_sec + t.tv_nsec / 1e9;
    };
    auto wall_seconds = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t.tv_sec + t.tv_nsec / 1e9;
    };
    // Each sample reads at the same point of its call: from the start of one to that of the
    // next is the interval the share is of.
    double cpu_before = cpu_seconds(), wall_before = wall_seconds();
    take_live_sample(state, cache);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    double cpu_after = cpu_seconds(), wall_after = wall_seconds();
    take_live_sample(state, cache);
    stop = true;
    spinner.join();

    const double cpus = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
    double share = record_of(state, static_cast<int>(getpid())).cpu_percent;
    // At most one whole CPU of the machine's; as much as this process really got, which a
    // loaded machine may make less, measured beside the samples.
    EXPECT_LT(share, 100.0 / cpus * 1.3 + 1.0) << cpus << " CPUs";
    double got = 100.0 * (cpu_after - cpu_before) / ((wall_after - wall_before) * cpus);
    EXPECT_NEAR(share, got, got * 0.3 + 0.3) << cpus << " CPUs";
}

TEST(Records, FindOrCreateKeepsFirstSeenOrderAndZeroedRecords) {
    MonitorState state;
    for (int pid : {500, 3, 77, 3, 500, 12}) find_or_create_record(state, pid).cpu_percent += 1.0;
    std::vector<int> order;
    for (const ProcessRecord& r : state.records) order.push_back(r.pid);
    EXPECT_EQ(order, (std::vector<int>{500, 3, 77, 12}));
    EXPECT_EQ(record_of(state, 3).cpu_percent, 2.0);
    const ProcessRecord& fresh = record_of(state, 12345);
    EXPECT_EQ(fresh.name[0], '\0');
    EXPECT_EQ(fresh.history_count, 0);
    EXPECT_EQ(fresh.previous_ticks, 0u);
    EXPECT_FALSE(fresh.measured);
    EXPECT_EQ(fresh.seen, 0u);

    // Records edited from outside still resolve to the right entry.
    state.records.erase(state.records.begin());
    EXPECT_EQ(record_of(state, 77).cpu_percent, 1.0);
    EXPECT_EQ(state.records.size(), 4u);
    reset_monitor(state);
    EXPECT_EQ(record_of(state, 3).cpu_percent, 0.0);
}

TEST(Ranking, HighShareFirstTiesByLowerPid) {
    MonitorState state;
    const std::pair<int, double> shares[] = {{40, 5.0}, {8, 20.0}, {30, 5.0}, {2, 0.0}, {50, 20.0}};
    for (auto [pid, share] : shares) find_or_create_record(state, pid).cpu_percent = share;
    EXPECT_EQ(ranked_pids(rank_records(state)), (std::vector<int>{8, 50, 30, 40, 2}));
    EXPECT_TRUE(rank_records(MonitorState{}).empty());
}

TEST(Ranking, TheFirstRowsAloneAreThoseOfTheWholeRanking) {
    MonitorState state;
    // Many equal shares, so that ties by pid decide most places.
    for (int i = 0; i < 500; ++i)
        find_or_create_record(state, (i * 7919) % 1000 + 1).cpu_percent = (i % 9) * 1.5;
    std::vector<int> whole = ranked_pids(rank_records(state));
    ASSERT_EQ(whole.size(), 500u);
    for (std::size_t limit : {0u, 1u, 2u, 10u, 499u, 500u, 501u}) {
        std::vector<int> first = ranked_pids(rank_records(state, limit));
        std::size_t expected = std::min<std::size_t>(limit, whole.size());
        ASSERT_EQ(first.size(), expected) << limit;
        EXPECT_TRUE(std::equal(first.begin(), first.end(), whole.begin())) << limit;
    }
}

TEST(History, KeepsTheLatest32Shares) {
    ProcessRecord record;
    for (int i = 1; i <= 33; ++i) append_history(record, i);
    EXPECT_EQ(record.history_count, 32);
    EXPECT_EQ(record.history[0], 2.0);
    EXPECT_EQ(record.history[31], 33.0);
}

TEST(TopHistory, KeepsTheLatest120TopsAndOnlyAHigherPeak) {
    MonitorState state;
    ProcessRecord& top = find_or_create_record(state, 5);
    for (int i = 1; i <= 121; ++i) {
        top.cpu_percent = i % 2 ? 10.0 : i / 10.0;
        note_sample_top(state, rank_records(state));
    }
    EXPECT_EQ(state.top_history.size(), 120u);
    EXPECT_EQ(state.top_history.front(), 0.2);  // the second top value
    EXPECT_EQ(state.top_history.back(), 10.0);
    EXPECT_DOUBLE_EQ(state.peak_top_percent, 12.0);
    EXPECT_EQ(state.top_pid, 5);

    reset_monitor(state);
    EXPECT_EQ(state.peak_top_percent, 0.0);
    EXPECT_EQ(state.top_pid, 0);
    EXPECT_TRUE(state.top_history.empty());
    EXPECT_TRUE(state.records.empty());
}

TEST(TopCount, ReadsLikeStrtolWithAtLeastOne) {
    const std::pair<const char*, long> cases[] = {
        {"10", 10},
        {"0", 1},
        {"-3", 1},
        {"abc", 1},
        {"", 1},
        {"7x", 7},
        {" 12", 12},
        {"+4", 4},
        {"99999999999999999999999", LONG_MAX},
        {"-99999999999999999999999", 1},
    };
    for (auto [text, count] : cases) EXPECT_EQ(parse_top_count(text), count) << '"' << text << '"';
}

}  // namespace
}  // namespace taskheat
