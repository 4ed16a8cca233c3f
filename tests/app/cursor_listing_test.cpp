// Listing /proc only where new processes can be: the folder walked from a pid finds the
// processes from that pid on, and live samples that list from the cursor find every process
// a full listing finds, while processes fork and end and while pids wrap past pid_max (in a
// private pid namespace of a small pid_max).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/sampler.hpp"
#include "app/sampler_cache.hpp"
#include "tests/support/test_support.hpp"

namespace taskheat {
namespace {

// Every pid a full listing of /proc finds now.
std::set<std::int32_t> listed_pids(std::int32_t first = 0) {
    std::set<std::int32_t> pids;
    ProcessListing listing;
    if (!open_process_listing(listing, "/proc")) return pids;
    std::int32_t pid = 0;
    while (next_listed_pid(listing, pid))
        if (pid >= first) pids.insert(pid);
    close_process_listing(listing);
    return pids;
}

// One live sample's walk of /proc: the pids it handed over, and how it found them.
struct Walk {
    std::set<std::int32_t> pids;
    FolderListing listing = FolderListing::none;
};

Walk sample(SamplerCache& cache, std::uint32_t number) {
    Walk walk;
    walk.listing = read_sampled_processes(
                       cache, "/proc", read_cpu_counters("/proc"), number,
                       [&](std::int32_t pid, const ProcessReading*, std::uint64_t) { walk.pids.insert(pid); })
                       .listing;
    return walk;
}

// What a sample must have found: every process there before it and still there after it.
// Empty when it found them all, else the first it missed.
std::string first_missed(const std::set<std::int32_t>& before, const Walk& walk,
                         const std::set<std::int32_t>& after) {
    for (std::int32_t pid : before)
        if (after.count(pid) && !walk.pids.count(pid)) return "missed pid " + std::to_string(pid);
    return {};
}

std::vector<pid_t> fork_idle(int count) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (;;) pause();
        }
        if (child > 0) children.push_back(child);
    }
    return children;
}

void end_children(std::vector<pid_t>& children) {
    for (pid_t child : children) test_support::signal_child(child, SIGKILL);
    for (pid_t child : children) waitpid(child, nullptr, 0);
    children.clear();
}

// Children that end at once, reaped: pids given out and freed again.
void churn(int count) {
    for (int i = 0; i < count; ++i) {
        pid_t child = fork();
        if (child == 0) _exit(0);
        if (child > 0) waitpid(child, nullptr, 0);
    }
}

TEST(CursorListing, TheFolderWalkedFromAPidListsThePidsFromItOn) {
    std::vector<pid_t> children = fork_idle(6);
    ASSERT_EQ(children.size(), 6u);
    std::sort(children.begin(), children.end());
    ProcessListing listing;
    ASSERT_TRUE(open_process_listing(listing, "/proc"));
    for (std::size_t from : {std::size_t{0}, std::size_t{3}, std::size_t{5}}) {
        std::int32_t first = children[from];
        std::int32_t last = children[5];
        ASSERT_TRUE(seek_listing(listing, first, last));
        std::set<std::int32_t> walked;
        std::int32_t pid = 0;
        while (next_listed_pid(listing, pid)) walked.insert(pid);
        for (std::int32_t listed : walked) {
            EXPECT_GE(listed, first);
            EXPECT_LE(listed, last);
        }
        for (std::size_t i = from; i < children.size(); ++i)
            EXPECT_EQ(walked.count(children[i]), 1u) << children[i];
        // The whole folder from the first pid: what a full listing finds of those pids.
        ASSERT_TRUE(seek_listing(listing, 1));
        std::set<std::int32_t> all;
        while (next_listed_pid(listing, pid)) all.insert(pid);
        for (pid_t child : children) EXPECT_EQ(all.count(child), 1u) << child;
    }
    close_process_listing(listing);
    end_children(children);

    ProcessListing tree;
    ASSERT_TRUE(open_process_listing(tree, test_support::fixture_path("proc/edge")));
    EXPECT_FALSE(seek_listing(tree, 50));
    close_process_listing(tree);
}

TEST(CursorListing, SamplesFromTheCursorFindEveryProcessAFullListingFinds) {
    SamplerCache cache;
    std::vector<pid_t> idle = fork_idle(10);
    int from_cursor = 0;
    for (std::uint32_t number = 0; number < 40; ++number) {
        SCOPED_TRACE("sample " + std::to_string(number));
        // Processes that come and stay, processes that come and go, one that ends.
        std::vector<pid_t> more = fork_idle(3);
        idle.insert(idle.end(), more.begin(), more.end());
        churn(10);
        if (number % 3 == 0 && !idle.empty()) {
            std::vector<pid_t> ended = {idle.front()};
            idle.erase(idle.begin());
            end_children(ended);
        }
        std::set<std::int32_t> before = listed_pids();
        Walk walk = sample(cache, number);
        std::set<std::int32_t> after = listed_pids();
        from_cursor += walk.listing == FolderListing::from_cursor;
        EXPECT_EQ(first_missed(before, walk, after), "");
        for (pid_t child : idle) EXPECT_EQ(walk.pids.count(child), 1u) << child;
    }
    end_children(idle);
    if (!cache.every_process_visible || !cache.own_pid_namespace)
        GTEST_SKIP()
            << "this /proc hides processes or belongs to another pid namespace: every sample lists it";
    EXPECT_GT(from_cursor, 0) << "no sample listed from the cursor";
}

// --- pids wrapping past pid_max in a private pid namespace ---

// Linux 6.14 gave each pid namespace a pid_max of its own; before it the one file is the
// machine's, which a test must never change.
bool namespaces_have_own_pid_max() {
    utsname name{};
    int major = 0, minor = 0;
    if (uname(&name) != 0 || std::sscanf(name.release, "%d.%d", &major, &minor) != 2) return false;
    return major > 6 || (major == 6 && minor >= 14);
}

bool write_text(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

std::int32_t newest_pid() {
    ProcessListing listing;
    if (!open_process_listing(listing, "/proc")) return -1;
    std::int32_t newest = read_newest_pid(listing).value_or(-1);
    close_process_listing(listing);
    return newest;
}

[[noreturn]] void say_and_exit(int out, const std::string& verdict) {
    std::string line = verdict + "\n";
    if (write(out, line.data(), line.size()) < 0) _exit(2);
    _exit(0);
}

// The namespace's first process. Brings pids close to pid_max (a small pid_max of its own,
// else the last pid given out set just below the machine's), then samples while processes
// fork, end and wrap, checking every sample against full listings around it. Writes its
// verdict, one line, to `out`: "OK ...", "SKIP reason" or "FAIL what".
[[noreturn]] void run_wrapping_namespace(int out, bool own_pid_max) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    auto finish = [out](const std::string& verdict) { say_and_exit(out, verdict); };
    // The /proc inherited from outside lists the outer namespace's pids: no cursor there.
    ProcessListing outer;
    if (open_process_listing(outer, "/proc") && listing_in_own_pid_namespace(outer))
        finish("FAIL the outer namespace's /proc was taken for this namespace's");
    close_process_listing(outer);
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        finish(std::string("SKIP cannot mount /proc: ") + std::strerror(errno));
    std::int32_t pid_max = 1000;
    if (own_pid_max) {
        if (!write_text("/proc/sys/kernel/pid_max", std::to_string(pid_max)))
            finish(std::string("SKIP cannot set the namespace's pid_max: ") + std::strerror(errno));
    } else {
        ProcessListing listing;
        open_process_listing(listing, "/proc");
        pid_max = read_pid_max(listing).value_or(0);
        close_process_listing(listing);
        if (pid_max <= 400 || !write_text("/proc/sys/kernel/ns_last_pid", std::to_string(pid_max - 150)))
            finish(std::string("SKIP cannot set ns_last_pid: ") + std::strerror(errno));
    }
    std::vector<pid_t> idle = fork_idle(20);
    SamplerCache cache;
    std::vector<std::int32_t> newest_at;  // before each sample
    int from_cursor = 0, wrapped_from_cursor = 0, full_after_burst = 0, bursts = 0;
    for (std::uint32_t number = 0; number < 120; ++number) {
        // A newcomer that stays, one that ends, and pids given out in between.
        std::vector<pid_t> newcomer = fork_idle(1);
        idle.insert(idle.end(), newcomer.begin(), newcomer.end());
        std::vector<pid_t> ended = {idle.front()};
        idle.erase(idle.begin());
        end_children(ended);
        // More creations than a whole cycle's free pids, once: only a full listing is sound.
        bool burst = own_pid_max && number == 60;
        churn(burst ? pid_max : 40);
        newest_at.push_back(newest_pid());
        std::set<std::int32_t> before = listed_pids();
        Walk walk = sample(cache, number);
        std::set<std::int32_t> after = listed_pids();
        std::string missed = first_missed(before, walk, after);
        if (!missed.empty()) finish("FAIL sample " + std::to_string(number) + ": " + missed);
        for (pid_t child : idle)
            if (!walk.pids.count(child))
                finish("FAIL sample " + std::to_string(number) + ": missed idle child " +
                       std::to_string(child));
        if (walk.listing == FolderListing::from_cursor) {
            ++from_cursor;
            // Allocation wrapped since the mark this listing started from (two samples back).
            if (number >= 2 && newest_at[number] < newest_at[number - 2]) ++wrapped_from_cursor;
        }
        if (burst) {
            ++bursts;
            full_after_burst += walk.listing == FolderListing::full;
        }
    }
    end_children(idle);
    if (!cache.every_process_visible || !cache.own_pid_namespace)
        finish("FAIL the namespace's /proc was not trusted");
    finish("OK " + std::to_string(from_cursor) + " " + std::to_string(wrapped_from_cursor) + " " +
           std::to_string(bursts) + " " + std::to_string(full_after_burst));
    _exit(0);
}

TEST(CursorListing, SamplesFindEveryProcessWhilePidsWrapPastPidMax) {
    if (geteuid() != 0) GTEST_SKIP() << "a private pid namespace needs root";
    bool own_pid_max = namespaces_have_own_pid_max();
    std::string machine_pid_max = test_support::read_file("/proc/sys/kernel/pid_max");
    int verdict[2];
    ASSERT_EQ(pipe2(verdict, O_CLOEXEC), 0);
    pid_t outer = fork();
    if (outer == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(verdict[0]);
        if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::string line =
                std::string("SKIP no private pid and mount namespace: ") + std::strerror(errno) + "\n";
            if (write(verdict[1], line.data(), line.size()) < 0) _exit(2);
            _exit(0);
        }
        pid_t init = fork();
        if (init == 0) run_wrapping_namespace(verdict[1], own_pid_max);
        int status = 0;
        waitpid(init, &status, 0);
        _exit(0);
    }
    ASSERT_GT(outer, 0);
    close(verdict[1]);
    std::string line;
    pollfd wait_for{verdict[0], POLLIN, 0};
    int timeout_ms = static_cast<int>(test_support::with_slack(120.0) * 1000);
    char chunk[256];
    while (line.find('\n') == std::string::npos && poll(&wait_for, 1, timeout_ms) > 0) {
        ssize_t got = read(verdict[0], chunk, sizeof chunk);
        if (got <= 0) break;
        line.append(chunk, static_cast<std::size_t>(got));
    }
    close(verdict[0]);
    test_support::signal_child(outer, SIGKILL);
    waitpid(outer, nullptr, 0);
    EXPECT_EQ(test_support::read_file("/proc/sys/kernel/pid_max"), machine_pid_max)
        << "the machine's pid_max changed";
    ASSERT_FALSE(line.empty()) << "no verdict from the namespace";
    if (line.rfind("SKIP ", 0) == 0) GTEST_SKIP() << line;
    ASSERT_EQ(line.rfind("OK ", 0), 0u) << line;
    int from_cursor = 0, wrapped = 0, bursts = 0, full_after_burst = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "OK %d %d %d %d", &from_cursor, &wrapped, &bursts, &full_after_burst),
              4);
    EXPECT_GT(from_cursor, 0) << line;
    EXPECT_GT(wrapped, 0) << "no sample listed from the cursor across a wrap: " << line;
    EXPECT_EQ(full_after_burst, bursts)
        << "a whole cycle of pids was given out, yet the sample did not list in full";
}

}  // namespace
}  // namespace taskheat
