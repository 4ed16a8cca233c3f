// What the shortest interval costs: taskheat logging at --interval 0.001 on the X server named
// by DISPLAY, its CPU time (every thread, kernel time included) over that of the same run at
// --interval 1e9, where only the first row is written, against rows x the cost of one row
// (counting the /proc entries, reading /proc/stat and writing the line) measured here. Once with this
// machine's processes, and once in a process namespace of its own (through unshare, where allowed), whose
// /proc holds a handful: there a row costs next to nothing, and any waiting that spins would show at once.
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "app/sampler.hpp"
#include "bench/bench_support.hpp"
#include "shell/event_log.hpp"

namespace {

using namespace taskheat_bench;

constexpr double run_seconds = 5;
const char* const inside_flag = "--inside-namespace";

int count_rows(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return 0;
    int count = 0;
    char line[512];
    while (std::fgets(line, sizeof line, file))
        if (std::strstr(line, ",taskheat,sample,")) ++count;
    std::fclose(file);
    return count;
}

struct Run {
    bool ok = false;
    double cpu = 0;  // seconds
    int rows = 0;
};

Run logging_run(const std::string& dir, const char* interval) {
    Run run;
    std::string log = dir + "/run.csv";
    unlink(log.c_str());
    pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        execl(TASKHEAT_BINARY, TASKHEAT_BINARY, "--logging", log.c_str(), "--interval", interval, "--quiet",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    usleep(static_cast<useconds_t>(run_seconds * 1e6));
    run.cpu = process_cpu_seconds(pid);
    run.rows = count_rows(log);
    bool running = waitpid(pid, nullptr, WNOHANG) == 0;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    run.ok = running && run.cpu >= 0 && run.rows > 0;
    return run;
}

// CPU seconds of one row as the background thread writes it: its values under the log's
// lock, then the line, into a log of its own in `dir`; over a second's worth of rows. Paced:
// each row after a sleep to the next millisecond, as a program that never spins writes them,
// so that the wake-up and the caches the sleep left cold count too; else back to back.
double row_seconds(const std::string& dir, bool paced) {
    mosskit::EventLog log;
    std::string error;
    if (!log.open(dir + "/rows.csv", "taskheat", {"process_count", "procs_running"}, error)) return -1;
    int rows = 0;
    double start = thread_seconds(), wall_start = wall_seconds();
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while ((paced ? wall_seconds() - wall_start : thread_seconds() - start) < 1.0) {
        if (paced) {
            next.tv_nsec += 1000000;
            if (next.tv_nsec >= 1000000000) next.tv_sec += 1, next.tv_nsec -= 1000000000;
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        std::lock_guard<std::mutex> hold(mosskit::log_lock());
        log.write_row("sample", taskheat::read_log_values());
        ++rows;
    }
    double took = thread_seconds() - start;
    log.close_file();
    return took / rows;
}

bool measured = false;

void tiny_interval(benchmark::State& bench, std::string place) {
    for (auto _ : bench) {
        std::string dir = make_shm_dir("taskheat-bench-tiny");
        double row = row_seconds(dir, false), paced_row = row_seconds(dir, true);
        Run base = logging_run(dir, "1e9");
        Run tiny = logging_run(dir, "0.001");
        remove_tree(dir);
        if (row < 0 || paced_row < 0 || !base.ok || !tiny.ok) {
            bench.SkipWithError("taskheat did not keep running (is DISPLAY set?)");
            break;
        }
        // What the rows cost the program beyond a run that writes none.
        double extra = tiny.cpu - base.cpu;
        report_figure("tiny_interval_row_ms_" + place, row * 1e3, "ms");
        report_figure("tiny_interval_paced_row_ms_" + place, paced_row * 1e3, "ms");
        report_figure("tiny_interval_rows_per_s_" + place, tiny.rows / run_seconds, "rows/s");
        report_figure("tiny_interval_extra_cpu_s_" + place, extra, "s");
        report_figure("tiny_interval_extra_vs_bound_" + place, extra / (1.5 * tiny.rows * row + 0.1), "x");
        report_figure("tiny_interval_extra_vs_paced_bound_" + place,
                      extra / (1.5 * tiny.rows * paced_row + 0.1), "x");
        measured = true;
        bench.SetIterationTime(2 * run_seconds);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool inside = argc > 1 && std::strcmp(argv[argc - 1], inside_flag) == 0;
    if (inside) --argc;
    std::string place = inside ? "namespace" : "real";
    benchmark::RegisterBenchmark(("tiny_interval_" + place).c_str(), tiny_interval, place)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    if (!run_benchmarks(argc, argv) || !measured) return 1;
    if (inside) return 0;
    // The same again with a /proc of a handful of processes.
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
    std::string command = std::string("unshare --pid --fork --mount-proc '") + self + "' " + inside_flag;
    if (std::system(command.c_str()) != 0)
        std::printf("tiny_interval_namespace: no process namespace, skipped\n");
    return 0;
}
