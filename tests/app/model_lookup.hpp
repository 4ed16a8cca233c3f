// What the sampling tests look up in the model and the sampler's cache, and counters read
// at a moment the test gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/monitor_model.hpp"
#include "app/sampler.hpp"
#include "app/sampler_cache.hpp"

namespace taskheat::test_model {

// The record of `pid`, or null.
inline const ProcessRecord* find(const MonitorState& state, int pid) {
    for (const ProcessRecord& record : state.records)
        if (record.pid == pid) return &record;
    return nullptr;
}

inline std::vector<int> ranked_pids(const RankedRecords& ranking) {
    std::vector<int> pids;
    for (const ProcessRecord* r : ranking) pids.push_back(r->pid);
    return pids;
}

// The files the cache keeps for `pid`, or null.
inline const KeptFiles* kept_files_of(const SamplerCache& cache, int pid) {
    for (const KeptFiles& kept : cache.processes)
        if (kept.pid == pid) return &kept;
    return nullptr;
}

// The stat file kept for `pid`, or -1.
inline int kept_stat_fd(const SamplerCache& cache, int pid) {
    const KeptFiles* kept = kept_files_of(cache, pid);
    return kept ? kept->stat_fd : -1;
}

// The counters of the tree at `proc_root`, as if read at `moment`.
inline CpuCounters counters_at(const std::string& proc_root, std::uint64_t moment) {
    CpuCounters counters = read_cpu_counters(proc_root);
    counters.moment = moment;
    return counters;
}

}  // namespace taskheat::test_model
