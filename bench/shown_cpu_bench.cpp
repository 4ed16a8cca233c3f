// How much of the CPU that processes use is shown at all: live samples of the real /proc
// one second apart while a workload runs, the CPU-seconds shown for the workload's
// processes (share / 100 x CPUs x the sample's interval, summed over samples) set against
// the CPU-seconds they used (their rusage when reaped). Two workloads: busy children of
// 300 ms to 3 s forked at random moments for 30 s (three runs), and a build of this
// project from scratch with ninja. `top -b -d 1` runs beside the samples where it is
// installed and is measured the same way (%CPU of one CPU x its interval).
// The workload runs in a session of its own: a process shown belongs to it when its stat
// line names that session, checked as the sample or top's frame shows it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/monitor_model.hpp"
#include "app/sampler.hpp"
#include "bench/bench_support.hpp"

namespace {

using namespace taskheat_bench;

constexpr double newborn_seconds = 30;
constexpr int newborn_runs = 3;

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; }

// Session and start time of a live process, from its stat line; false when it has gone.
bool session_of(int pid, long& session, std::uint64_t& start_time) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[1024];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    const char* close_paren = std::strrchr(text, ')');
    if (!close_paren) return false;
    // After the name: (3) state, (4) ppid, (5) pgrp, (6) session ... (22) starttime.
    const char* p = close_paren + 1;
    for (int token = 0; token <= 19; ++token) {
        while (*p == ' ') ++p;
        if (*p == '\0') return false;
        if (token == 3) session = std::strtol(p, nullptr, 10);
        if (token == 19) start_time = std::strtoull(p, nullptr, 10);
        while (*p && *p != ' ') ++p;
    }
    return true;
}

// CPU-seconds shown for the workload's session, and those shown for processes that had
// gone before they could be told apart.
struct Shown {
    double seconds = 0;
    double unknown = 0;
    int samples = 0;
};

void add_shown(Shown& shown, long session, int pid, std::uint64_t start_time, double seconds) {
    long process_session = 0;
    std::uint64_t process_start = 0;
    if (!session_of(pid, process_session, process_start) || (start_time && process_start != start_time))
        shown.unknown += seconds;
    else if (process_session == session)
        shown.seconds += seconds;
}

// top -b -d 1 on a pipe, its frames read as they come.
struct TopReader {
    pid_t pid = -1;
    int fd = -1;
    std::string pending;
    int cpu_column = -1;
    int frames = 0;
    double frame_start = 0;
    double interval = 1.0;
    Shown shown;
};

bool start_top(TopReader& top) {
    if (std::system("command -v top >/dev/null 2>&1") != 0) return false;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    top.pid = fork();
    if (top.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out[1], STDOUT_FILENO);
        setenv("LC_ALL", "C", 1);
        execlp("top", "top", "-b", "-d", "1", "-w", "512", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    top.fd = out[0];
    return top.pid > 0;
}

// One line of top's output: a frame's header, the column header, or a process.
void top_line(TopReader& top, const std::string& line, long session) {
    if (line.rfind("top - ", 0) == 0) {
        double now = wall_seconds();
        if (top.frames > 0) top.interval = now - top.frame_start;
        top.frame_start = now;
        ++top.frames;
        return;
    }
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < line.size();) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string::npos) break;
        std::size_t end = line.find(' ', at);
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    if (fields.empty()) return;
    if (fields[0] == "PID") {
        auto found = std::find(fields.begin(), fields.end(), "%CPU");
        top.cpu_column = found == fields.end() ? -1 : static_cast<int>(found - fields.begin());
        return;
    }
    // The first frame measures since each process started: left out.
    if (top.frames < 2 || top.cpu_column < 0 || static_cast<int>(fields.size()) <= top.cpu_column) return;
    if (fields[0].find_first_not_of("0123456789") != std::string::npos) return;
    double percent = std::strtod(fields[static_cast<std::size_t>(top.cpu_column)].c_str(), nullptr);
    if (percent > 0)
        add_shown(top.shown, session, std::atoi(fields[0].c_str()), 0, percent / 100.0 * top.interval);
}

// Reads what top has written until `until` (wall seconds).
void read_top_until(TopReader& top, double until, long session) {
    for (;;) {
        double left = until - wall_seconds();
        if (left <= 0) return;
        if (top.fd < 0) {
            usleep(static_cast<useconds_t>(left * 1e6));
            return;
        }
        pollfd p{top.fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        char buffer[65536];
        ssize_t got = read(top.fd, buffer, sizeof buffer);
        if (got <= 0) {
            close(top.fd);
            top.fd = -1;
            continue;
        }
        top.pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t end;
        while ((end = top.pending.find('\n')) != std::string::npos) {
            top_line(top, top.pending.substr(0, end), session);
            top.pending.erase(0, end + 1);
        }
    }
}

void stop_top(TopReader& top) {
    if (top.pid > 0) {
        kill(top.pid, SIGKILL);
        waitpid(top.pid, nullptr, 0);
    }
    if (top.fd >= 0) close(top.fd);
    top.fd = -1;
}

// One live sample; adds what it shows for the session.
void sample_once(taskheat::MonitorState& state, taskheat::SamplerCache& cache, Shown& shown, long session) {
    std::uint64_t moment_before = state.previous_moment;
    taskheat::take_live_sample(state, cache);
    double interval = static_cast<double>(state.previous_moment - moment_before) /
                      static_cast<double>(sysconf(_SC_CLK_TCK));
    double cpus = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
    ++shown.samples;
    for (const taskheat::ProcessRecord& record : state.records)
        if (record.seen && record.cpu_percent > 0)
            add_shown(shown, session, record.pid, record.start_time,
                      record.cpu_percent / 100.0 * cpus * interval);
}

struct Run {
    bool ok = false;
    double used = 0;  // CPU-seconds, from rusage
    Shown taskheat;
    Shown top;
    bool with_top = false;
};

// Samples once a second from before `workload` starts (in a session of its own) until it
// has ended, top beside; `workload` runs in the child and returns its exit status.
template <typename Workload>
Run measure(Workload workload) {
    Run run;
    TopReader top;
    run.with_top = start_top(top);
    taskheat::MonitorState state;
    taskheat::SamplerCache cache;
    taskheat::start_live_watch(state);
    double next = wall_seconds() + 1;
    read_top_until(top, next, 0);
    Shown warmup;
    sample_once(state, cache, warmup, 0);
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setsid();
        _exit(workload());
    }
    if (pid < 0) return run;
    int status = 0;
    rusage usage{};
    bool ended = false;
    int after = 0;
    while (after < 2) {  // one sample more after the end shows the last interval
        next += 1;
        read_top_until(top, next, pid);
        sample_once(state, cache, run.taskheat, pid);
        if (!ended) ended = wait4(pid, &status, WNOHANG, &usage) == pid;
        if (ended) ++after;
    }
    stop_top(top);
    taskheat::reset_monitor(state);
    taskheat::forget_kept_files(cache);
    run.top = top.shown;
    run.used = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.used > 0;
    return run;
}

void spin_for(double seconds) {
    double until = wall_seconds() + seconds;
    while (wall_seconds() < until) {
    }
}

// Busy children of 300 ms to 3 s, forked at random moments (about 2.4 alive at a time) for
// newborn_seconds; the rusage of the whole session is this process's children's.
int newborn_workload() {
    std::mt19937 random(static_cast<unsigned>(getpid()));
    std::uniform_real_distribution<double> life(0.3, 3.0);
    std::exponential_distribution<double> gap(2.4 / 1.65);
    double end = wall_seconds() + newborn_seconds;
    for (double at = wall_seconds() + gap(random); at < end; at += gap(random)) {
        double wait = at - wall_seconds();
        if (wait > 0) usleep(static_cast<useconds_t>(wait * 1e6));
        double seconds = life(random);
        pid_t child = fork();
        if (child == 0) {
            spin_for(seconds);
            _exit(0);
        }
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    while (wait(nullptr) > 0) {
    }
    return 0;
}

std::string build_dir;

// This project built from scratch, configured beforehand.
int build_workload() {
    long jobs = sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) jobs = CPU_COUNT(&allowed);
    std::string command = "ninja -C " + build_dir + " -j" + std::to_string(jobs) + " >/dev/null";
    return std::system(command.c_str()) == 0 ? 0 : 1;
}

void print_run(const char* what, const Run& run) {
    std::printf("%s: used %.2f CPU-s; taskheat shows %.2f (%.2f gone before told apart, %d samples)", what,
                run.used, run.taskheat.seconds, run.taskheat.unknown, run.taskheat.samples);
    if (run.with_top)
        std::printf("; top shows %.2f (%.2f gone before told apart)", run.top.seconds, run.top.unknown);
    std::printf("\n");
}

std::vector<Run> newborn_results;
Run build_result;

void newborn(benchmark::State& bench) {
    for (auto _ : bench) {
        for (int i = 0; i < newborn_runs; ++i) {
            newborn_results.push_back(measure(newborn_workload));
            print_run("newborn", newborn_results.back());
            if (!newborn_results.back().ok) {
                bench.SkipWithError("the workload failed");
                return;
            }
        }
        bench.SetIterationTime(newborn_runs * newborn_seconds);
    }
}

void build(benchmark::State& bench) {
    for (auto _ : bench) {
        build_dir = make_shm_dir("taskheat-bench-build");
        std::string configure = "cmake -S " TASKHEAT_SOURCE_DIR " -B " + build_dir +
                                " -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null";
        if (build_dir.empty() || std::system(configure.c_str()) != 0) {
            bench.SkipWithError("cannot configure the build");
            return;
        }
        double start = wall_seconds();
        build_result = measure(build_workload);
        bench.SetIterationTime(wall_seconds() - start);
        remove_tree(build_dir);
        print_run("build", build_result);
        if (!build_result.ok) bench.SkipWithError("the build failed");
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("newborn_cpu", newborn)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("build_cpu", build)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    if (!run_benchmarks(argc, argv)) return 1;
    bool ok = true;
    if (newborn_results.size() == static_cast<std::size_t>(newborn_runs)) {
        std::vector<double> shown, top, versus;
        for (const Run& run : newborn_results) {
            ok = ok && run.ok;
            shown.push_back(run.taskheat.seconds / run.used);
            if (run.with_top && run.top.seconds > 0) {
                top.push_back(run.top.seconds / run.used);
                versus.push_back(run.taskheat.seconds / run.top.seconds);
            }
        }
        report_figure("newborn_cpu_shown_vs_used", median(shown), "x");
        if (versus.size() == newborn_results.size()) {
            report_figure("newborn_cpu_top_vs_used", median(top), "x");
            report_figure("newborn_cpu_shown_vs_top", median(versus), "x");
        }
    } else {
        ok = false;
    }
    if (build_result.ok) {
        report_figure("build_cpu_shown_vs_used", build_result.taskheat.seconds / build_result.used, "x");
        if (build_result.with_top && build_result.top.seconds > 0) {
            report_figure("build_cpu_top_vs_used", build_result.top.seconds / build_result.used, "x");
            report_figure("build_cpu_shown_vs_top", build_result.taskheat.seconds / build_result.top.seconds,
                          "x");
        }
    } else {
        ok = false;
    }
    return ok ? 0 : 1;
}
