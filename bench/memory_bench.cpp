// Resident memory of a process that has taken ten live samples over the 10,000-process
// fixture, and its growth between the fifth sample and the tenth. A program of its own,
// so that no other benchmark's memory is counted.
#include <cstdio>
#include <string>

#include "app/monitor_model.hpp"
#include "bench/bench_support.hpp"
#include "bench/process_fixture.hpp"

namespace {

using namespace taskheat_bench;

constexpr int fixture_processes = 10000;

std::string fixture_root;
double rss_after_5 = 0;
double rss_after_10 = 0;

void ten_samples(benchmark::State& bench) {
    for (auto _ : bench) {
        taskheat::MonitorState state;
        taskheat::SamplerCache cache;
        taskheat::start_live_watch(state, fixture_root);
        resident_mib();  // the first reading's own allocations are not the model's
        for (int n = 1; n <= 10; ++n) {
            taskheat::LiveSample sample = taskheat::take_live_sample(state, cache, fixture_root);
            benchmark::DoNotOptimize(sample.top_value);
            if (n == 5) rss_after_5 = resident_mib();
        }
        rss_after_10 = resident_mib();
    }
    bench.counters["rss_mib"] = rss_after_10;
    bench.counters["growth_mib"] = rss_after_10 - rss_after_5;
}

}  // namespace

int main(int argc, char** argv) {
    fixture_root = make_shm_dir("taskheat-bench-rss");
    if (fixture_root.empty() || !write_process_fixture(fixture_root, fixture_processes)) {
        std::fprintf(stderr, "cannot write the process fixture under /dev/shm\n");
        remove_tree(fixture_root);
        return 1;
    }
    benchmark::RegisterBenchmark("ten_samples_10000", ten_samples)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    bool ran = run_benchmarks(argc, argv);
    remove_tree(fixture_root);
    if (!ran) return 1;
    report_figure("rss_mb_10000", rss_after_10, "MiB");
    report_figure("rss_growth_mb_5_to_10", rss_after_10 - rss_after_5, "MiB");
    return 0;
}
