// The monitor's model: one record per process seen since the last reset, the
// ranking, the per-process and top histories, and the watching state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/pid_index.hpp"
#include "app/sampler.hpp"
#include "app/sampler_cache.hpp"

namespace taskheat {

constexpr int history_limit = 32;
constexpr std::size_t top_history_limit = 120;
// A record unseen for this many live samples in a row is forgotten.
constexpr std::uint32_t unseen_sample_limit = 32;

struct ProcessRecord {
    std::int32_t pid = 0;
    char name[256] = {};                 // at most 255 bytes, terminated
    double history[history_limit] = {};  // CPU shares in percent, oldest first
    std::int32_t history_count = 0;
    std::uint64_t previous_ticks = 0;  // valid once `measured` is set
    double cpu_percent = 0.0;
    std::uint32_t seen = 0;            // 1 when the current live sample read the process
    bool measured = false;             // previous_ticks holds a reading
    std::uint32_t unseen_samples = 0;  // live samples in a row that did not read the process
    // The start time it was last read with, which tells a reused pid from the process that
    // had it.
    std::uint64_t start_time = 0;
    std::uint64_t previous_read_ns = 0;  // when previous_ticks were read (CLOCK_BOOTTIME); 0: unknown
};

struct MonitorState {
    std::vector<ProcessRecord> records;  // first-seen order, by value; ended processes leave
    std::vector<double> top_history;     // at most top_history_limit, oldest first
    std::uint32_t sample_count = 0;
    std::uint64_t previous_total = 0;
    // boot_clock_ticks() beside previous_total; 0 when unknown. A process that started
    // after it shows all its ticks at its first reading.
    std::uint64_t previous_moment = 0;
    std::uint64_t previous_moment_ns = 0;  // the same in nanoseconds; 0 when unknown
    double peak_top_percent = 0.0;
    std::int32_t top_pid = 0;
    bool running = false;
    bool live = false;
    // pid -> position in `records`; kept by find_or_create_record and reset_monitor.
    PidIndex record_index;
};

// Valid until the next append to `records`.
using RankedRecords = std::vector<const ProcessRecord*>;

struct LiveSample {
    RankedRecords ranking;
    double top_value = 0.0;
    bool listed = true;  // the folder was listed, not only the last sample's processes read
    // What this sample was the first to run into for lack of descriptors.
    DescriptorShortage descriptor_shortage;
    // The first sample of the program whose <proc_root>/stat could not be read: no share can
    // be measured without the machine's total (/proc mounted with subset=pid has no such file).
    bool cpu_counters_first_missing = false;
};

// Finds the record of `pid` or appends a new one. The reference is valid only
// until the next append: hold none across another call.
ProcessRecord& find_or_create_record(MonitorState& state, std::int32_t pid);

// Appends a share, dropping the oldest once the history holds history_limit values.
void append_history(ProcessRecord& record, double share);

// Every record ranked, for the `limit` of rank_records and take_live_sample.
constexpr std::size_t all_ranked = SIZE_MAX;

// All records by cpu_percent high to low; at equal shares those the latest sample read
// before those it did not, and then by pid low to high. Only the first `limit` of them,
// which are the same as in the whole ranking (the order is total).
RankedRecords rank_records(const MonitorState& state, std::size_t limit = all_ranked);

// Rows to show for the text of the top-count entry: strtol-style, at least 1.
long parse_top_count(const std::string& text);

// Records the top of one sample (top value, top_pid, peak, top history); returns the top value.
double note_sample_top(MonitorState& state, const RankedRecords& ranking);

// Empties the records and the top history and zeroes the counters; keeps running and
// live. The next live sample starts its cache afresh.
void reset_monitor(MonitorState& state);

// One live sample over <proc_root>, its processes read through `cache` (read_sampled_processes),
// which only one model may use. A process read at the previous sample shows the ticks
// it used since; one started since the previous sample shows all its ticks at its first
// reading; any other (there before but not read, as after a Refresh or a gap) shows a
// share from its next reading on. Forgets the records unseen for unseen_sample_limit
// samples in a row, so the table holds about the live processes and no more.
// The sample's ranking holds the first `ranked` records.
LiveSample take_live_sample(MonitorState& state, SamplerCache& cache, const std::string& proc_root = "/proc",
                            std::size_t ranked = all_ranked);
// The same with the counters of <proc_root>/stat read by the caller just before (a test
// gives a fixture tree's moment this way), and the moments the processes are read at.
LiveSample take_live_sample(MonitorState& state, SamplerCache& cache, const CpuCounters& counters,
                            const std::string& proc_root, std::size_t ranked = all_ranked,
                            const ReadClock& clock = {});

// Refresh: reset, set live and running, and start measuring from now.
void start_live_watch(MonitorState& state, const std::string& proc_root = "/proc");
// The same from counters read by the caller.
void start_live_watch(MonitorState& state, const CpuCounters& counters);

// Stop: only while running; returns false (and changes nothing) otherwise.
bool stop_watch(MonitorState& state);

}  // namespace taskheat
