// What every benchmark program shares: running Google Benchmark while keeping each
// run's time per iteration, and appending "name value unit" rows to the summary file.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace taskheat_bench {

// The least seconds per iteration over a benchmark's repetitions, by benchmark name:
// CPU time of the benchmark's thread, or wall time for benchmarks that use real or
// manual time. Noise only ever adds time, so the least is the steadiest figure.
using RunTimes = std::map<std::string, double>;

// Initialises Google Benchmark with the program's arguments and runs every registered
// benchmark, repetitions interleaved at random so that a noisy spell hits both sides
// of a ratio alike. Returns false when the arguments were refused.
bool run_benchmarks(int argc, char** argv, RunTimes& times);

// Makes a benchmark run `repetitions` times and report the least time among them.
benchmark::internal::Benchmark* repeated(benchmark::internal::Benchmark* b, int repetitions);

// The least time per iteration of a benchmark made by repeated(); 0 when missing.
double best_time(const RunTimes& times, const std::string& name);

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

// The middle value (the mean of the two middle ones for an even count); 0 when empty.
double median(std::vector<double> values);

// Resident set size of this process in MiB, counted page by page.
double resident_mib();

// A fresh folder under /dev/shm (tmpfs), and its removal with everything inside.
std::string make_shm_dir(const std::string& stem);
void remove_tree(const std::string& path);

}  // namespace taskheat_bench
