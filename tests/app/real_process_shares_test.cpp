// Shares of real processes: children that spin from birth show their CPU at the first
// sample that reads them, and under /proc mounted hidepid=2 (a private pid and mount
// namespace) a process made visible without a fork is found at the next sample, and one
// that comes back after a gap is not charged for the gap.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/monitor_model.hpp"
#include "app/sampler.hpp"
#include "tests/app/model_lookup.hpp"
#include "tests/support/test_support.hpp"

namespace taskheat {
namespace {

using test_model::find;

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void pause_seconds(double seconds) {
    timespec ts{0, static_cast<long>(seconds * 1e9)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The process's own user + system ticks, as its stat file shows them; 0 when unreadable.
std::uint64_t ticks_of(pid_t pid) {
    std::string text = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
    ProcessReading reading;
    return parse_process_stat(text, pid, reading) ? reading.ticks : 0;
}

// The most one thread can show in an interval of `total_delta` machine ticks: the interval
// itself, the ticks the walk took after the total was read (`walk_ticks`, at least two; a busy
// machine can stall the walk for longer), and 5 % for a total that runs behind the clock (it
// does by about 1 % on some virtual machines, which tells over a long interval).
double one_thread_bound(std::uint64_t total_delta, std::uint64_t walk_ticks = 2) {
    double cpus = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
    double walk = static_cast<double>(std::max<std::uint64_t>(walk_ticks, 2) + 1);
    return 100.0 * (1.05 * static_cast<double>(total_delta) / cpus + walk) / static_cast<double>(total_delta);
}

pid_t start_spinner() {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(30);
        for (;;) asm volatile("" ::: "memory");
    }
    return pid;
}

// Children forked after a sample, in a later tick than its moment, spin from birth. Those
// whose own stat shows at least 2 ticks before the next sample show a share above zero at
// that sample, their first; none shows more than one thread could use.
TEST(RealNewborns, ShowTheirCpuAtTheFirstSampleThatReadsThem) {
    MonitorState state;
    SamplerCache cache;
    start_live_watch(state);
    take_live_sample(state, cache);
    int checked = 0;
    for (int round = 0; round < 4; ++round) {
        double deadline = now_seconds() + 10;
        while (boot_clock_ticks() <= state.previous_moment && now_seconds() < deadline) pause_seconds(0.001);
        std::vector<pid_t> children;
        for (int i = 0; i < 3; ++i) {
            pid_t child = start_spinner();
            ASSERT_GE(child, 0);
            children.push_back(child);
        }
        std::vector<std::uint64_t> ticks(children.size(), 0);
        for (std::size_t i = 0; i < children.size(); ++i)
            while ((ticks[i] = ticks_of(children[i])) < 2 && now_seconds() < deadline) pause_seconds(0.002);
        std::uint64_t total_before = state.previous_total;
        take_live_sample(state, cache);
        std::uint64_t walk_ticks = boot_clock_ticks() - state.previous_moment;
        std::uint64_t total_delta = state.previous_total - total_before;
        for (std::size_t i = 0; i < children.size(); ++i) {
            const ProcessRecord* record = find(state, children[i]);
            ASSERT_NE(record, nullptr) << "child " << i << " of round " << round;
            EXPECT_EQ(record->seen, 1u);
            if (ticks[i] >= 2) {
                ++checked;
                EXPECT_GT(record->cpu_percent, 0.0) << ticks[i] << " ticks before the sample";
                EXPECT_EQ(record->history_count, 1);
            }
            EXPECT_LE(record->cpu_percent, one_thread_bound(total_delta, walk_ticks))
                << total_delta << " machine ticks, a walk of " << walk_ticks << "; " << ticks[i]
                << " ticks before the sample";
        }
        for (pid_t child : children) test_support::signal_child(child, SIGKILL);
        for (pid_t child : children) waitpid(child, nullptr, 0);
        take_live_sample(state, cache);
    }
    EXPECT_GT(checked, 0) << "no child got 2 ticks of CPU in 10 s";
    reset_monitor(state);
    forget_kept_files(cache);
}

// --- /proc mounted hidepid=2 in a private pid and mount namespace ---

// The user the observer and, once made visible, the target run as: under hidepid=2 a
// process sees only the processes of its own user (root would see all).
constexpr uid_t other_user = 4242;

struct ObserverReply {
    int listed = 0;
    int seen = 0;
    int every_process_visible = 0;
    int history_count = -1;
    double share = -1;
    std::uint64_t total_delta = 0;
};

struct Channel {
    int fds[2] = {-1, -1};
    bool open() { return pipe2(fds, O_CLOEXEC) == 0; }
    int read_end() const { return fds[0]; }
    int write_end() const { return fds[1]; }
};

bool read_all(int fd, void* data, std::size_t size, double seconds) {
    auto* at = static_cast<char*>(data);
    double deadline = now_seconds() + seconds;
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        int wait_ms = static_cast<int>((deadline - now_seconds()) * 1000);
        if (wait_ms <= 0 || poll(&p, 1, wait_ms) <= 0) return false;
        ssize_t got = read(fd, at, size);
        if (got <= 0) return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_all(int fd, const void* data, std::size_t size) {
    return write(fd, data, size) == static_cast<ssize_t>(size);
}

bool become(uid_t user) {
    return setgroups(0, nullptr) == 0 && setresgid(user, user, user) == 0 && setresuid(user, user, user) == 0;
}

// The target: spins on one thread and on command becomes the other user and visible to it
// ('u'), hides by clearing its dumpable flag ('h') and shows again ('s'). No fork.
[[noreturn]] void run_target(int commands, int acks) {
    fcntl(commands, F_SETFL, O_NONBLOCK);
    for (;;) {
        for (int i = 0; i < 1000000; ++i) asm volatile("" ::: "memory");
        char command = 0;
        if (read(commands, &command, 1) != 1) continue;
        bool ok = false;
        if (command == 'u') ok = become(other_user) && prctl(PR_SET_DUMPABLE, 1) == 0;
        if (command == 'h') ok = prctl(PR_SET_DUMPABLE, 0) == 0;
        if (command == 's') ok = prctl(PR_SET_DUMPABLE, 1) == 0;
        char ack = ok ? command : 'e';
        if (!write_all(acks, &ack, 1)) _exit(1);
    }
}

// The observer: the other user, taking one live sample of /proc per command.
[[noreturn]] void run_observer(pid_t target, int commands, int replies) {
    if (!become(other_user)) _exit(2);
    MonitorState state;
    SamplerCache cache;
    start_live_watch(state);
    char command = 0;
    while (read(commands, &command, 1) == 1 && command == 'S') {
        std::uint64_t before = state.previous_total;
        LiveSample sample = take_live_sample(state, cache);
        ObserverReply reply;
        reply.listed = sample.listed;
        reply.every_process_visible = cache.every_process_visible;
        reply.total_delta = state.previous_total - before;
        if (const ProcessRecord* record = find(state, target)) {
            reply.seen = static_cast<int>(record->seen);
            reply.share = record->cpu_percent;
            reply.history_count = record->history_count;
        }
        if (!write_all(replies, &reply, sizeof reply)) _exit(1);
    }
    _exit(0);
}

// The namespace's first process: mounts /proc with hidepid=2, starts the target and the
// observer and waits for them. Says 'K' when ready, else what failed and errno.
[[noreturn]] void run_namespace_init(int status, Channel target_in, Channel target_out, Channel observer_in,
                                     Channel observer_out) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    auto say = [&](char what, int error) {
        char message[2] = {what, static_cast<char>(error)};
        write_all(status, message, 2);
    };
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=2") != 0) {
        say('M', errno);
        _exit(3);
    }
    pid_t target = fork();
    if (target == 0) run_target(target_in.read_end(), target_out.write_end());
    pid_t observer = fork();
    if (observer == 0) run_observer(target, observer_in.read_end(), observer_out.write_end());
    say(target > 0 && observer > 0 ? 'K' : 'F', errno);
    waitpid(observer, nullptr, 0);
    test_support::signal_child(target, SIGKILL);
    waitpid(target, nullptr, 0);
    _exit(0);
}

class HiddenProc : public ::testing::Test {
  protected:
    void TearDown() override {
        if (outer_ > 0) {
            test_support::signal_child(outer_, SIGKILL);
            waitpid(outer_, nullptr, 0);
        }
    }

    // False (with `skip_reason`) where the namespace cannot be made.
    bool start(std::string& skip_reason) {
        Channel status;
        if (!status.open() || !target_in_.open() || !target_out_.open() || !observer_in_.open() ||
            !observer_out_.open()) {
            skip_reason = "no pipes";
            return false;
        }
        outer_ = fork();
        if (outer_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            char message[2] = {'U', 0};
            if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                message[1] = static_cast<char>(errno);
                write_all(status.write_end(), message, 2);
                _exit(3);
            }
            pid_t init = fork();
            if (init == 0)
                run_namespace_init(status.write_end(), target_in_, target_out_, observer_in_, observer_out_);
            waitpid(init, nullptr, 0);
            _exit(0);
        }
        char message[2] = {0, 0};
        if (outer_ < 0 || !read_all(status.read_end(), message, 2, 30)) {
            skip_reason = "the namespace did not start";
            return false;
        }
        close(status.read_end());
        close(status.write_end());
        if (message[0] == 'K') return true;
        skip_reason = std::string(message[0] == 'U'   ? "no private pid and mount namespace: "
                                  : message[0] == 'M' ? "cannot mount /proc with hidepid=2: "
                                                      : "cannot start the processes: ") +
                      std::strerror(message[1]);
        return false;
    }

    void command_target(char command) {
        ASSERT_TRUE(write_all(target_in_.write_end(), &command, 1));
        char ack = 0;
        ASSERT_TRUE(read_all(target_out_.read_end(), &ack, 1, 30)) << command;
        ASSERT_EQ(ack, command) << "the target could not do it";
    }

    ObserverReply sample() {
        ObserverReply reply;
        char command = 'S';
        EXPECT_TRUE(write_all(observer_in_.write_end(), &command, 1));
        EXPECT_TRUE(read_all(observer_out_.read_end(), &reply, sizeof reply, 60))
            << "no reply from the observer";
        EXPECT_TRUE(reply.listed) << "a sample did not list a /proc that hides processes";
        EXPECT_FALSE(reply.every_process_visible);
        return reply;
    }

    pid_t outer_ = -1;
    Channel target_in_, target_out_, observer_in_, observer_out_;
};

TEST_F(HiddenProc, AProcessMadeVisibleIsFoundAtOnceAndAGapIsNotCharged) {
    std::string skip_reason;
    if (!start(skip_reason)) GTEST_SKIP() << skip_reason;

    // A process first seen in the tick its previous sample was taken in may have been born
    // after it, so the hidden samples come a few ticks after the target's start: then its
    // first sight is no birth.
    pause_seconds(0.05);
    // The target runs as root: hidden from the observer, sample after sample.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sample().seen, 0) << "sample " << i;
    // Made visible without a fork: found by the next sample, with no share at first sight
    // (it was there before the last sample).
    ASSERT_NO_FATAL_FAILURE(command_target('u'));
    ObserverReply found = sample();
    ASSERT_EQ(found.seen, 1) << "a process made visible was missed";
    EXPECT_EQ(found.history_count, 0);
    pause_seconds(0.2);
    ObserverReply measured = sample();
    EXPECT_EQ(measured.seen, 1);
    EXPECT_EQ(measured.history_count, 1);
    EXPECT_LE(measured.share, one_thread_bound(measured.total_delta));

    // Hidden for two samples while it spins on, then shown again: nothing at the sample it
    // comes back, and from the next one no more than one thread's share.
    ASSERT_NO_FATAL_FAILURE(command_target('h'));
    for (int i = 0; i < 2; ++i) {
        pause_seconds(0.2);
        EXPECT_EQ(sample().seen, 0) << "hidden, sample " << i;
    }
    pause_seconds(0.2);
    ASSERT_NO_FATAL_FAILURE(command_target('s'));
    ObserverReply back = sample();
    ASSERT_EQ(back.seen, 1);
    EXPECT_EQ(back.share, 0.0);
    EXPECT_EQ(back.history_count, 1);
    EXPECT_LE(back.share, one_thread_bound(back.total_delta));
    pause_seconds(0.2);
    ObserverReply next = sample();
    EXPECT_EQ(next.history_count, 2);
    EXPECT_LE(next.share, one_thread_bound(next.total_delta)) << next.total_delta;
}

}  // namespace
}  // namespace taskheat
