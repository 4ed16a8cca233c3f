// Google Benchmark runs with their times kept, and the summary rows.
#include "bench/bench_support.hpp"

#include <ftw.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace taskheat_bench {

namespace {

// Prints as usual and keeps the time per iteration of every plain run.
class KeepingReporter : public benchmark::ConsoleReporter {
  public:
    explicit KeepingReporter(RunTimes& times)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), times_(times) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "min" || run.error_occurred ||
                run.iterations == 0)
                continue;
            // time_type is "real_time" or "manual_time" when the benchmark asked for wall time.
            bool wall = !run.run_name.time_type.empty();
            double seconds = wall ? run.real_accumulated_time : run.cpu_accumulated_time;
            times_[run.run_name.function_name] = seconds / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }

  private:
    RunTimes& times_;
};

double least(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

}  // namespace

bool run_benchmarks(int argc, char** argv, RunTimes& times) {
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return false;
    KeepingReporter reporter(times);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

double best_time(const RunTimes& times, const std::string& name) {
    auto found = times.find(name);
    return found == times.end() ? 0.0 : found->second;
}

benchmark::internal::Benchmark* repeated(benchmark::internal::Benchmark* b, int repetitions) {
    return b->Repetitions(repetitions)->ReportAggregatesOnly(true)->ComputeStatistics("min", least);
}

void report_figure(const std::string& name, double value, const std::string& unit) {
    char row[256];
    std::snprintf(row, sizeof row, "%s %.6g %s\n", name.c_str(), value, unit.c_str());
    std::fputs(row, stdout);
    std::fflush(stdout);
    const char* path = std::getenv("TASKHEAT_BENCH_SUMMARY");
    if (!path || !*path) return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fputs(row, file);
        std::fclose(file);
    }
}

double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double wall_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double resident_mib() {
    // smaps_rollup counts the pages themselves; the VmRSS of status lags behind by
    // per-CPU counter batches of up to 64 pages.
    std::FILE* file = std::fopen("/proc/self/smaps_rollup", "r");
    if (!file) return 0.0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, file))
        if (std::sscanf(line, "Rss: %ld kB", &kib) == 1) break;
    std::fclose(file);
    return static_cast<double>(kib) / 1024.0;
}

std::string make_shm_dir(const std::string& stem) {
    std::string pattern = "/dev/shm/" + stem + "-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (!mkdtemp(path.data())) return {};
    return path.data();
}

void remove_tree(const std::string& path) {
    if (!path.empty()) nftw(path.c_str(), remove_entry, 64, FTW_DEPTH | FTW_PHYS);
}

}  // namespace taskheat_bench
