// One live sample against the least work a sampler that opens its files could do:
// opening, reading and closing the same stat files. The sample keeps its files open from
// one sample to the next, as the program does. Over a 10,000-process fixture on tmpfs,
// and over the real /proc made larger by 2,000 idle children.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/monitor_model.hpp"
#include "bench/bench_support.hpp"
#include "bench/process_fixture.hpp"

namespace {

using namespace taskheat_bench;

constexpr int fixture_processes = 10000;
constexpr int idle_children = 2000;
constexpr std::size_t rows = 10;  // ranked as for the program's ten rows

struct Tree {
    std::string root;
    FloorFiles floor;
    taskheat::MonitorState state;
    taskheat::SamplerCache cache;
    std::vector<double> ratios;          // sample time / floor time, one per pair
    std::vector<double> sample_seconds;  // one per pair
};

Tree fixture_tree;
Tree real_tree;

void prepare(Tree& tree, const std::string& root) {
    tree.root = root;
    tree.floor = list_floor_files(root);
    taskheat::start_live_watch(tree.state, root);
    taskheat::take_live_sample(tree.state, tree.cache, root,
                               rows);  // every record and kept file exists from here on
}

// Each iteration is one floor pass and one sample, in alternating order, timed in CPU
// time of this thread (kernel time included).
void sample_and_floor(benchmark::State& bench, Tree& tree) {
    bool floor_first = true;
    double sample_total = 0, floor_total = 0;
    for (auto _ : bench) {
        double sample = 0, floor = 0;
        double ratio = timed_pair_ratio(
            floor_first, [&] { benchmark::DoNotOptimize(read_floor_files(tree.floor)); },
            [&] {
                benchmark::DoNotOptimize(
                    taskheat::take_live_sample(tree.state, tree.cache, tree.root, rows).top_value);
            },
            &floor, &sample);
        floor_first = !floor_first;
        tree.ratios.push_back(ratio);
        tree.sample_seconds.push_back(sample);
        sample_total += sample;
        floor_total += floor;
    }
    double n = static_cast<double>(bench.iterations());
    bench.counters["sample_ms"] = sample_total * 1e3 / n;
    bench.counters["floor_ms"] = floor_total * 1e3 / n;
    bench.counters["files"] = static_cast<double>(tree.floor.stat_files.size());
}

void pair_10000(benchmark::State& bench) { sample_and_floor(bench, fixture_tree); }
void pair_real(benchmark::State& bench) { sample_and_floor(bench, real_tree); }

int processes_seen(const taskheat::MonitorState& state) {
    int seen = 0;
    for (const taskheat::ProcessRecord& record : state.records) seen += record.seen ? 1 : 0;
    return seen;
}

}  // namespace

int main(int argc, char** argv) {
    // Children first, while this process is still small to fork.
    std::vector<pid_t> children = start_idle_children(idle_children);
    std::string root = make_shm_dir("taskheat-bench-proc");
    if (root.empty() || !write_process_fixture(root, fixture_processes)) {
        std::fprintf(stderr, "cannot write the process fixture under /dev/shm\n");
        end_children(children);
        remove_tree(root);
        return 1;
    }
    prepare(fixture_tree, root);
    prepare(real_tree, "/proc");
    benchmark::RegisterBenchmark("sample_and_floor_10000", pair_10000)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(4);
    benchmark::RegisterBenchmark("sample_and_floor_real", pair_real)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(4);

    bool ran = run_benchmarks(argc, argv);
    int real_processes = processes_seen(real_tree.state);
    end_children(children);
    close_floor_files(fixture_tree.floor);
    close_floor_files(real_tree.floor);
    remove_tree(root);
    if (!ran) return 1;

    // Medians of the pairs: as robust to outliers as a least time, without its bias.
    report_figure("sample_vs_floor_kept_10000", median(fixture_tree.ratios), "x");
    report_figure("sample_vs_floor_kept_real", median(real_tree.ratios), "x");
    if (real_processes > 0)
        report_figure("sample_us_per_process_real", median(real_tree.sample_seconds) * 1e6 / real_processes,
                      "us");
    std::printf("real /proc: %d processes per sample (%zu started here)\n", real_processes, children.size());
    return 0;
}
