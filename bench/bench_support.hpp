// What every benchmark program shares: running Google Benchmark, timing two pieces of
// work in alternation, and appending "name value unit" rows to the summary file.
#pragma once

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace taskheat_bench {

// Signals a child the benchmark started. A fork that failed gave -1, and kill(-1) would signal
// every process this user may signal: on a machine at its pid limit, the whole machine.
inline void signal_child(pid_t pid, int signal_number) {
    if (pid > 0) kill(pid, signal_number);
}

// Initialises Google Benchmark with the program's arguments and runs every registered
// benchmark. Returns false when the arguments were refused. The figures of the summary
// come from the benchmarks' own records (pairs timed in alternation), not from the
// times Google Benchmark prints.
bool run_benchmarks(int argc, char** argv);

// Appends one row to the file named by TASKHEAT_BENCH_SUMMARY (when set) and prints it.
void report_figure(const std::string& name, double value, const std::string& unit);

// CPU time of the calling thread, kernel time included, in seconds.
double thread_seconds();

// Monotonic wall-clock time in seconds: for work that another process (the X server)
// shares.
double wall_seconds();

// Times `first` and `second` one after the other in alternating order, and returns
// second's time divided by first's: a noisy spell falls on both halves of a pair.
// `clock` is thread_seconds or wall_seconds.
template <typename First, typename Second>
double timed_pair_ratio(bool first_leads, First first, Second second, double* first_time = nullptr,
                        double* second_time = nullptr, double (*clock)() = thread_seconds) {
    double a = 0, b = 0;
    auto run = [clock](auto& fn) {
        double start = clock();
        fn();
        return clock() - start;
    };
    if (first_leads) {
        a = run(first);
        b = run(second);
    } else {
        b = run(second);
        a = run(first);
    }
    if (first_time) *first_time = a;
    if (second_time) *second_time = b;
    return b / a;
}

// CPU time of every thread of the process `pid` so far, kernel time included, from the
// scheduler's nanosecond counts (clock ticks of 10 ms are too coarse for a fraction of a
// percent); -1 when it has gone.
double process_cpu_seconds(int pid);

// The middle value (the mean of the two middle ones for an even count); 0 when empty.
double median(std::vector<double> values);

// Resident set size of this process in MiB, counted page by page.
double resident_mib();

// A fresh folder under /dev/shm (tmpfs), and its removal with everything inside.
std::string make_shm_dir(const std::string& stem);
void remove_tree(const std::string& path);

}  // namespace taskheat_bench
