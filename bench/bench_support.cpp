// Google Benchmark runs, clocks, the summary rows and the scratch folders.
#include "bench/bench_support.hpp"

#include <dirent.h>
#include <ftw.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace taskheat_bench {

namespace {

// Runs the registered benchmarks, reads clocks and kernel counters, and writes out result rows.
// The functions share no variables, and a file or folder opened in one is closed there. Clock
// readings are seconds as doubles, meaningful as the difference of two. A scratch folder's path
// goes from make_shm_dir to remove_tree, whose walk hands each entry to remove_entry; a nonzero
// result from that callback ends the walk.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

}  // namespace

bool run_benchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has taken the flags it knows out of argv, so what remains beyond the program name
    // is unrecognized.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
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

double process_cpu_seconds(int pid) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return -1;
    double total = 0;
    while (dirent* entry = readdir(dir)) {
        // Thread folders are named by number; this passes over "." and "..".
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::FILE* file = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r");
        // A thread can end between readdir and fopen; its time is then left out of the total.
        if (!file) continue;
        unsigned long long ns = 0;
        if (std::fscanf(file, "%llu", &ns) == 1) total += static_cast<double>(ns) * 1e-9;
        std::fclose(file);
    }
    closedir(dir);
    return total;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    // Four sorted values give mid 2, so positions 1 and 2 are averaged; three give mid 1, the
    // middle itself.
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
    // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated buffer.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (!mkdtemp(path.data())) return {};
    return path.data();
}

void remove_tree(const std::string& path) {
    // FTW_DEPTH visits a folder after its contents, since only an empty one can be removed;
    // FTW_PHYS keeps the walk from following symbolic links.
    if (!path.empty()) nftw(path.c_str(), remove_entry, 64, FTW_DEPTH | FTW_PHYS);
}

}  // namespace taskheat_bench
