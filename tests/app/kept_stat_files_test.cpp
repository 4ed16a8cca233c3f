// Stat files kept open between live samples: re-read in place, given back when their
// process goes, a reused pid told apart by its start time, and a descriptor limit that
// only changes how the files are read, never what a sample shows.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>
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
using test_model::kept_stat_fd;
using test_support::FakeProc;

// Open descriptors of this process whose target lies under `prefix`.
int open_files_under(const std::string& prefix) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind(prefix, 0) == 0) ++count;
    }
    return count;
}

// Lowers the soft descriptor limit for one test and puts it back afterwards.
class SoftDescriptorLimit {
  public:
    explicit SoftDescriptorLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ok_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~SoftDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    bool ok() const { return ok_; }

  private:
    rlimit saved_{};
    bool ok_ = false;
};

TEST(StatLine, ReadsTheStateThreadsAndStartTimeWhereTheLineHasThem) {
    struct Case {
        const char* text;
        std::uint64_t ticks, threads, start_time;
        char state;
    };
    const Case cases[] = {
        {"5 (sh) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 4242 19 20", 23, 17, 4242, 'S'},
        {"5 (sh) R 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 4242", 23, 17, 4242, 'R'},
        {"5 (a) b) Z 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 77\n", 23, 17, 77, 'Z'},
        {"5 (sh) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18", 23, 17, 0, 'S'},  // ends before (22)
        {"5 (sh) D 1 2 3 4 5 6 7 8 9 10 11 12 13 14", 23, 0, 0, 'D'},               // ends before (20)
        {"5 (sh) S 1 2 3 4 5 6 7 8 9 10 11 12", 23, 0, 0, 'S'},
    };
    for (const Case& c : cases) {
        ProcessReading reading;
        ASSERT_TRUE(parse_process_stat(c.text, 5, reading)) << c.text;
        EXPECT_EQ(reading.ticks, c.ticks) << c.text;
        EXPECT_EQ(reading.threads, c.threads) << c.text;
        EXPECT_EQ(reading.start_time, c.start_time) << c.text;
        EXPECT_EQ(reading.state, c.state) << c.text;
    }
}

TEST(KeptStatFile, IsReadAgainInPlaceAndClosedWhenItsProcessEnds) {
    // A child that keeps a CPU busy: its counter must move between reads of one descriptor.
    // The alarm ends it should the test stop half-way.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);
        for (;;) asm volatile("" ::: "memory");
    }
    ProcessListing listing;
    ASSERT_TRUE(open_process_listing(listing, "/proc"));
    DescriptorBudget budget = descriptor_budget();
    int fd = -1;
    ProcessReading first, second;
    ASSERT_TRUE(read_listed_process(listing, child, fd, budget, first));
    ASSERT_GE(fd, 0);
    int kept = fd;
    std::uint64_t start_time = first.start_time;
    EXPECT_GT(start_time, 0u);
    second.ticks = first.ticks;
    for (int i = 0; i < 300 && second.ticks == first.ticks; ++i) {
        usleep(10000);
        ASSERT_TRUE(read_listed_process(listing, child, fd, budget, second));
    }
    EXPECT_EQ(fd, kept) << "the kept descriptor was replaced";
    EXPECT_GT(second.ticks, first.ticks);
    EXPECT_EQ(second.start_time, start_time);

    test_support::signal_child(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(read_listed_process(listing, child, fd, budget, second));
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(open_files_under("/proc/" + std::to_string(child) + "/"), 0);
    close_process_listing(listing);
}

TEST(KeptStatFile, LiveSamplesKeepOneDescriptorPerListedProcessAndGiveBackTheGoneOnes) {
    FakeProc proc;
    proc.total(1000);
    for (int pid : {11, 12, 13, 14}) proc.process({.pid = pid, .utime = 100});
    MonitorState state;
    SamplerCache cache;
    start_live_watch(state, proc.root);
    take_live_sample(state, cache, proc.root);
    EXPECT_EQ(open_files_under(proc.root + "/"), 4);

    proc.end(12);
    proc.end(14);
    proc.total(1400);
    proc.process({.pid = 11, .utime = 140});
    take_live_sample(state, cache, proc.root);
    EXPECT_EQ(open_files_under(proc.root + "/"), 2);
    for (int pid : {12, 14}) {
        ASSERT_NE(find(state, pid), nullptr);
        EXPECT_EQ(kept_stat_fd(cache, pid), -1) << pid;
    }
    // The kept file of 11 was read again: its share moved.
    EXPECT_DOUBLE_EQ(find(state, 11)->cpu_percent, 10.0);

    // A file that no longer parses is given back too, and the process left out.
    proc.process_text(13, "13 (cut short) S 1");
    take_live_sample(state, cache, proc.root);
    EXPECT_EQ(open_files_under(proc.root + "/"), 1);
    EXPECT_EQ(find(state, 13)->seen, 0u);

    forget_kept_files(cache);
    EXPECT_EQ(open_files_under(proc.root + "/"), 0);
}

// The processes /proc lists now.
int process_count() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        count += name[0] >= '1' && name[0] <= '9';
    }
    return count;
}

TEST(KeptStatFile, RealProcessesThatEndGiveTheirDescriptorBack) {
    // Room to keep two files of every process the machine runs, and of twice as many: the
    // children come last among them and must not find the budget spent by the others. The
    // hard limit may be raised only with CAP_SYS_RESOURCE; below it half that room will do.
    int lowest_free = dup(0);
    close(lowest_free);
    const rlim_t processes = static_cast<rlim_t>(process_count());
    const rlim_t in_use = static_cast<rlim_t>(lowest_free + descriptor_reserve);
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    rlimit room = now;
    room.rlim_cur = std::max<rlim_t>(now.rlim_cur, in_use + 4 * processes + 1024);
    if (room.rlim_max != RLIM_INFINITY && room.rlim_max < room.rlim_cur) room.rlim_max = room.rlim_cur;
    if (setrlimit(RLIMIT_NOFILE, &room) != 0) {
        room = {now.rlim_max, now.rlim_max};
        if (room.rlim_cur < in_use + 2 * processes + 256 || setrlimit(RLIMIT_NOFILE, &room) != 0)
            GTEST_SKIP() << processes << " processes need more descriptors than the hard limit of "
                         << now.rlim_max << ", which this process may not raise";
    }
    struct Restore {
        rlimit saved;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &saved); }
    } restore{now};
    std::vector<pid_t> children;
    for (int i = 0; i < 5; ++i) {
        pid_t pid = test_support::fork_idle_child();
        ASSERT_GE(pid, 0);
        children.push_back(pid);
    }
    MonitorState state;
    SamplerCache cache;
    start_live_watch(state);
    // On a machine with more processes than descriptors to keep, some files are read by
    // opening them each time: then fewer are kept, but never more.
    auto expect_kept = [&](int files) {
        for (pid_t pid : children) {
            int kept = open_files_under("/proc/" + std::to_string(pid) + "/");
            if (cache.shortage_told.limit_reached)
                EXPECT_LE(kept, files) << pid;
            else
                EXPECT_EQ(kept, files) << pid;
        }
    };
    take_live_sample(state, cache);
    expect_kept(1);
    take_live_sample(state, cache);  // from the second sample on, the schedstat file is kept as well
    expect_kept(2);
    for (pid_t pid : children) test_support::signal_child(pid, SIGKILL);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    take_live_sample(state, cache);
    for (pid_t pid : children) {
        EXPECT_EQ(open_files_under("/proc/" + std::to_string(pid) + "/"), 0) << pid;
        ASSERT_NE(find(state, pid), nullptr);
        EXPECT_EQ(find(state, pid)->seen, 0u);
        EXPECT_EQ(kept_stat_fd(cache, pid), -1);
    }
    forget_kept_files(cache);
}

TEST(KeptStatFile, AReusedPidStartsOverWhereTheStartTimeChanged) {
    struct Case {
        const char* what;
        std::uint64_t old_start, new_start;
        bool new_process;
    };
    const Case cases[] = {
        {"same start time: the same process", 500, 500, false},
        {"start time changed: a younger process", 500, 900, true},
    };
    for (const Case& c : cases) {
        FakeProc proc;
        proc.total(10000);
        proc.process({.pid = 9, .name = "old", .utime = 1000, .start_time = c.old_start});
        MonitorState state;
        SamplerCache cache;
        start_live_watch(state, proc.root);
        take_live_sample(state, cache, proc.root);
        proc.total(10400);
        proc.process({.pid = 9, .name = "old", .utime = 1040, .start_time = c.old_start});
        take_live_sample(state, cache, proc.root);
        ASSERT_DOUBLE_EQ(find(state, 9)->cpu_percent, 10.0) << c.what;

        // More ticks than the old process had: only the start time tells them apart.
        proc.total(10800);
        proc.process({.pid = 9, .name = "new", .utime = 1090, .start_time = c.new_start});
        take_live_sample(state, cache, proc.root);
        const ProcessRecord& record = *find(state, 9);
        EXPECT_STREQ(record.name, "new") << c.what;
        if (c.new_process) {
            EXPECT_EQ(record.cpu_percent, 0.0) << c.what;
            EXPECT_EQ(record.history_count, 0) << c.what;
        } else {
            EXPECT_DOUBLE_EQ(record.cpu_percent, 12.5) << c.what;
            EXPECT_EQ(record.history_count, 2) << c.what;
        }
        // Either way the next interval is measured from this reading.
        proc.total(11200);
        proc.process({.pid = 9, .name = "new", .utime = 1110, .start_time = c.new_start});
        take_live_sample(state, cache, proc.root);
        EXPECT_DOUBLE_EQ(find(state, 9)->cpu_percent, 5.0) << c.what;
        forget_kept_files(cache);
    }
}

TEST(KeptStatFile, PastTheDescriptorLimitEveryProcessIsStillReadAlike) {
    constexpr int processes = 1000;
    FakeProc proc;
    proc.total(100000);
    for (int pid = 1; pid <= processes; ++pid)
        proc.process({.pid = pid, .name = "w" + std::to_string(pid), .utime = 10u * pid});

    int lowest_free = dup(0);
    close(lowest_free);
    constexpr int room = 100;  // descriptors left to keep above what is open now
    SoftDescriptorLimit limit(static_cast<rlim_t>(lowest_free + descriptor_reserve + room));
    ASSERT_TRUE(limit.ok());

    // Moments of the test's own: the processes started after the first sample are
    // newborn at the second, read alike past the limit too.
    constexpr int newborn = 200;
    MonitorState state;
    SamplerCache cache;
    start_live_watch(state, counters_at(proc.root, 900));
    LiveSample first = take_live_sample(state, cache, counters_at(proc.root, 1000), proc.root);
    EXPECT_TRUE(first.descriptor_shortage.limit_reached);
    int kept = open_files_under(proc.root + "/");
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, room);

    proc.total(200000);
    for (int pid = 1; pid <= processes; ++pid)
        proc.process({.pid = pid, .name = "w" + std::to_string(pid), .utime = 10u * pid + pid % 7});
    for (int pid = processes + 1; pid <= processes + newborn; ++pid)
        proc.process({.pid = pid, .name = "n" + std::to_string(pid), .utime = pid % 5u, .start_time = 1050});
    LiveSample second = take_live_sample(state, cache, counters_at(proc.root, 1100), proc.root);
    EXPECT_FALSE(second.descriptor_shortage.limit_reached) << "said only once";
    EXPECT_TRUE(cache.shortage_told.limit_reached);
    EXPECT_LE(open_files_under(proc.root + "/"), room);
    ASSERT_EQ(state.records.size(), static_cast<std::size_t>(processes + newborn));
    for (const ProcessRecord& record : state.records) {
        ASSERT_EQ(record.seen, 1u) << record.pid;
        int ticks = record.pid > processes ? record.pid % 5 : record.pid % 7;
        EXPECT_DOUBLE_EQ(record.cpu_percent, ticks * 100.0 / 100000.0) << record.pid;
        EXPECT_EQ(record.history_count, 1) << record.pid;
    }
    // The highest share first, as ever.
    EXPECT_EQ(second.ranking.front()->pid, 6);
    forget_kept_files(cache);
    EXPECT_EQ(open_files_under(proc.root + "/"), 0);
}

// As many processes as a large server runs, far past the descriptors there are to keep:
// a fixture on tmpfs, written with plain system calls to stay quick.
TEST(KeptStatFile, AHundredThousandProcessesAreAllRead) {
    constexpr int processes = 100000;
    char root_template[] = "/dev/shm/taskheat-test-XXXXXX";
    ASSERT_NE(mkdtemp(root_template), nullptr);
    std::string root = root_template;
    test_support::write_file(root + "/stat", "cpu  1000\n");
    for (int pid = 1; pid <= processes; ++pid) {
        std::string dir = root + "/" + std::to_string(pid);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
        std::string line =
            test_support::stat_line({.pid = pid, .name = "p", .utime = 7u * pid, .start_time = 100});
        int fd = open((dir + "/stat").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        close(fd);
    }
    int lowest_free = dup(0);
    close(lowest_free);
    constexpr int room = 4000;
    SoftDescriptorLimit limit(static_cast<rlim_t>(lowest_free + descriptor_reserve + room));
    ASSERT_TRUE(limit.ok());

    MonitorState state;

    SamplerCache cache;
    start_live_watch(state, root);
    take_live_sample(state, cache, root, 10);
    test_support::write_file(root + "/stat", "cpu  2000\n");
    LiveSample sample = take_live_sample(state, cache, root, 10);
    EXPECT_EQ(state.records.size(), static_cast<std::size_t>(processes));
    // All the room is used, less the few descriptors the listing and the sample hold.
    int kept = open_files_under(root + "/");
    EXPECT_LE(kept, room);
    EXPECT_GE(kept, room - 8);
    ASSERT_EQ(sample.ranking.size(), 10u);
    for (const ProcessRecord* record : sample.ranking) EXPECT_EQ(record->cpu_percent, 0.0);
    EXPECT_EQ(sample.ranking.front()->pid, 1);
    forget_kept_files(cache);
    EXPECT_EQ(open_files_under(root + "/"), 0);
    std::filesystem::remove_all(root);
}

// A limit lowered while the program runs: the kept files beyond the new room are given back
// at the next sample, which still reads every process, and one that came since as well.
TEST(KeptStatFile, ALoweredLimitGivesBackWhatNoLongerFits) {
    constexpr int processes = 300;
    FakeProc proc;
    proc.total(10000);
    for (int pid = 1; pid <= processes; ++pid) proc.process({.pid = pid, .name = "w", .utime = 10u * pid});
    int lowest_free = dup(0);
    close(lowest_free);
    SoftDescriptorLimit ample(static_cast<rlim_t>(lowest_free + descriptor_reserve + 4 * processes));
    ASSERT_TRUE(ample.ok());
    MonitorState state;
    SamplerCache cache;
    start_live_watch(state, proc.root);
    take_live_sample(state, cache, proc.root);
    ASSERT_EQ(open_files_under(proc.root + "/"), processes);

    constexpr int room = 20;
    rlim_t lowered = static_cast<rlim_t>(lowest_free + descriptor_reserve + room);
    {
        SoftDescriptorLimit limit(lowered);
        ASSERT_TRUE(limit.ok());
        proc.total(20000);
        proc.process({.pid = processes + 1, .name = "newcomer", .utime = 7});
        LiveSample sample = take_live_sample(state, cache, proc.root);
        EXPECT_LE(open_files_under(proc.root + "/"), room);
        EXPECT_EQ(sample.descriptor_shortage.short_errno, 0)
            << std::strerror(sample.descriptor_shortage.short_errno);
        ASSERT_EQ(state.records.size(), static_cast<std::size_t>(processes + 1));
        for (const ProcessRecord& record : state.records) EXPECT_EQ(record.seen, 1u) << record.pid;
        // Nothing kept may stand at or above the new room, whatever its count.
        for (const KeptFiles& kept : cache.processes) {
            EXPECT_LT(kept.stat_fd, static_cast<int>(lowered) - descriptor_reserve);
            EXPECT_LT(kept.sched_fd, static_cast<int>(lowered) - descriptor_reserve);
        }
    }
    forget_kept_files(cache);
}

// No descriptor left at all: the kept files are given back and the processes read by
// opening them; when even that fails, the sample says why, once, and the next sample
// with room reads them all again.
TEST(KeptStatFile, WithoutADescriptorLeftTheSampleSaysWhyOnce) {
    FakeProc proc;
    proc.total(1000);
    for (int pid : {3, 4, 5}) proc.process({.pid = pid, .name = "few", .utime = 50});
    MonitorState state;
    SamplerCache cache;
    start_live_watch(state, proc.root);
    take_live_sample(state, cache, proc.root);
    ASSERT_EQ(state.records.size(), 3u);

    int lowest_free = dup(0);
    close(lowest_free);
    int first = 0;
    int second = 0;
    {
        SoftDescriptorLimit limit(static_cast<rlim_t>(lowest_free));
        ASSERT_TRUE(limit.ok());
        first = take_live_sample(state, cache, proc.root).descriptor_shortage.short_errno;
        second = take_live_sample(state, cache, proc.root).descriptor_shortage.short_errno;
    }
    EXPECT_EQ(first, EMFILE);
    EXPECT_EQ(second, 0) << "said only once";
    for (const ProcessRecord& record : state.records) EXPECT_EQ(record.seen, 0u) << record.pid;

    proc.total(1400);
    proc.process({.pid = 4, .name = "few", .utime = 90});
    LiveSample sample = take_live_sample(state, cache, proc.root);
    EXPECT_EQ(sample.descriptor_shortage.short_errno, 0);
    for (const ProcessRecord& record : state.records) EXPECT_EQ(record.seen, 1u) << record.pid;
    forget_kept_files(cache);
}

TEST(KeptStatFile, BelowTheReserveNothingIsKept) {
    FakeProc proc;
    proc.total(1000);
    for (int pid : {3, 4, 5}) proc.process({.pid = pid, .name = "few", .utime = 50});
    SoftDescriptorLimit limit(descriptor_reserve / 2 + 16);
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(descriptor_budget().keep_below, 0);
    MonitorState state;
    SamplerCache cache;
    start_live_watch(state, proc.root);
    take_live_sample(state, cache, proc.root);
    EXPECT_EQ(state.records.size(), 3u);
    EXPECT_EQ(open_files_under(proc.root + "/"), 0);
}

TEST(KeptStatFile, RaisingTheLimitReachesTheHardLimit) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    {
        SoftDescriptorLimit limit(256);
        ASSERT_TRUE(limit.ok());
        EXPECT_TRUE(raise_descriptor_limit());
        rlimit after{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
        EXPECT_EQ(after.rlim_cur, before.rlim_max);
        EXPECT_EQ(descriptor_budget().keep_below,
                  static_cast<int>(std::min<rlim_t>(before.rlim_max, INT_MAX) - descriptor_reserve));
    }
}

}  // namespace
}  // namespace taskheat
