// The process table: shares from two readings, ranking, histories, and the
// three watching states. Main thread only.
#include "app/monitor_model.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/sampler.hpp"

namespace taskheat {
namespace {

void rebuild_index(MonitorState& state) {
    state.record_index.clear();
    for (std::size_t i = 0; i < state.records.size(); ++i) state.record_index[state.records[i].pid] = i;
}

ProcessRecord* indexed_record(MonitorState& state, std::int32_t pid) {
    auto found = state.record_index.find(pid);
    if (found == state.record_index.end() || found->second >= state.records.size()) return nullptr;
    ProcessRecord& record = state.records[found->second];
    return record.pid == pid ? &record : nullptr;
}

void copy_name(ProcessRecord& record, const char* name) {
    std::size_t length = strnlen(name, sizeof record.name - 1);
    std::memcpy(record.name, name, length);
    record.name[length] = '\0';
}

// What ranking compares, side by side: sorting these stays in cache, where sorting
// pointers would fetch two records from the table for every comparison.
struct RankKey {
    double cpu_percent;
    std::int32_t pid;
    std::uint32_t index;
    std::uint32_t seen;
};

// A gone process waits at 0.0 to be forgotten: it never sits above a live one.
bool ranks_before(const RankKey& a, const RankKey& b) {
    if (a.cpu_percent < b.cpu_percent) return false;
    if (b.cpu_percent < a.cpu_percent) return true;
    if (a.seen != b.seen) return a.seen > b.seen;
    return a.pid < b.pid;
}

}  // namespace

namespace {

// The record of `pid`, or null. The index is only a shortcut: it is rebuilt when the
// records changed behind its back.
ProcessRecord* find_record(MonitorState& state, std::int32_t pid) {
    if (state.record_index.size() != state.records.size()) rebuild_index(state);
    if (ProcessRecord* record = indexed_record(state, pid)) return record;
    if (!state.record_index.count(pid)) return nullptr;
    rebuild_index(state);
    return indexed_record(state, pid);
}

}  // namespace

ProcessRecord& find_or_create_record(MonitorState& state, std::int32_t pid) {
    if (ProcessRecord* record = find_record(state, pid)) return *record;
    state.record_index[pid] = state.records.size();
    ProcessRecord& record = state.records.emplace_back();
    record.pid = pid;
    return record;
}

void append_history(ProcessRecord& record, double share) {
    if (record.history_count < history_limit) {
        record.history[record.history_count++] = share;
        return;
    }
    std::memmove(record.history, record.history + 1, sizeof(double) * (history_limit - 1));
    record.history[history_limit - 1] = share;
}

RankedRecords rank_records(const MonitorState& state, std::size_t limit) {
    std::vector<RankKey> keys;
    keys.reserve(state.records.size());
    for (std::size_t i = 0; i < state.records.size(); ++i) {
        const ProcessRecord& record = state.records[i];
        keys.push_back(
            {record.cpu_percent, record.pid, static_cast<std::uint32_t>(i), record.seen ? 1u : 0u});
    }
    // The views show a few rows of thousands of records: order only those.
    if (limit < keys.size()) {
        std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(limit), keys.end(),
                          ranks_before);
        keys.resize(limit);
    } else {
        std::sort(keys.begin(), keys.end(), ranks_before);
    }
    RankedRecords ranking;
    ranking.reserve(keys.size());
    for (const RankKey& key : keys) ranking.push_back(&state.records[key.index]);
    return ranking;
}

long parse_top_count(const std::string& text) {
    // strtol saturates out-of-range numbers, which still gives a count of at least 1.
    long count = std::strtol(text.c_str(), nullptr, 10);
    return count < 1 ? 1 : count;
}

double note_sample_top(MonitorState& state, const RankedRecords& ranking) {
    double top = 0.0;
    if (!ranking.empty()) {
        top = ranking.front()->cpu_percent;
        state.top_pid = ranking.front()->pid;
    }
    if (top > state.peak_top_percent) state.peak_top_percent = top;
    state.top_history.push_back(top);
    if (state.top_history.size() > top_history_limit) state.top_history.erase(state.top_history.begin());
    return top;
}

void reset_monitor(MonitorState& state) {
    state.records.clear();
    state.record_index.clear();
    state.top_history.clear();
    state.sample_count = 0;
    state.previous_total = 0;
    state.previous_moment = 0;
    state.previous_moment_ns = 0;
    state.peak_top_percent = 0.0;
    state.top_pid = 0;
}

namespace {

// The walk lists the processes in about the order they were first seen, which is the
// order of `records`: the record after the last one found is the likely next one, and
// checking it first saves the index lookup. Its cache lines are fetched ahead, while
// the kernel reads the next stat file. Null for a pid without a record.
ProcessRecord* next_record(MonitorState& state, std::size_t expected, std::int32_t pid) {
    std::vector<ProcessRecord>& records = state.records;
    ProcessRecord* record = expected < records.size() && records[expected].pid == pid
                                ? &records[expected]
                                : find_record(state, pid);
    if (!record) return nullptr;
    std::size_t next = static_cast<std::size_t>(record - records.data()) + 1;
    if (next < records.size()) {
        const char* ahead = reinterpret_cast<const char*>(&records[next]);
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + offsetof(ProcessRecord, history_count));
        __builtin_prefetch(ahead + offsetof(ProcessRecord, seen));
    }
    return record;
}

// What a process that has not run since its last reading reads now.
ProcessReading reading_as_before(const ProcessRecord& record) {
    ProcessReading reading;
    reading.pid = record.pid;
    std::memcpy(reading.name, record.name, sizeof reading.name);
    reading.ticks = record.previous_ticks;
    reading.start_time = record.start_time;
    return reading;
}

// A pid whose start time changed belongs to a younger process: it starts from nothing.
void forget_old_process(ProcessRecord& record, const ProcessReading& reading) {
    bool reused =
        record.start_time != 0 && reading.start_time != 0 && record.start_time != reading.start_time;
    record.start_time = reading.start_time;
    if (!reused) return;
    record.history_count = 0;
    record.measured = false;
    record.cpu_percent = 0.0;
}

// What a reading's share is measured against: the machine's ticks since the previous
// sample, and that sample's moment.
struct SampleInterval {
    std::uint64_t total_delta = 0;
    std::uint64_t previous_moment = 0;  // 0: unknown
    bool previous_was_sample = false;   // not the start of the watch, which read no process
    std::uint64_t moment = 0;           // this sample's
    // The moments of the two totals in nanoseconds; 0: unknown.
    std::uint64_t previous_moment_ns = 0;
    std::uint64_t moment_ns = 0;
};

// The time between a process's two readings over the time between the two totals: what the
// machine's ticks over its own interval are, as a part of total_delta. 1 when a moment is
// not known. `since_ns` is its previous reading's moment, or the previous total's for a
// process started since.
double interval_ratio(const SampleInterval& interval, std::uint64_t since_ns, std::uint64_t read_ns) {
    if (since_ns == 0 || read_ns <= since_ns || interval.previous_moment_ns == 0 ||
        interval.moment_ns <= interval.previous_moment_ns)
        return 1.0;
    return static_cast<double>(read_ns - since_ns) /
           static_cast<double>(interval.moment_ns - interval.previous_moment_ns);
}

// Started after the previous moment: every tick it used lies in this interval. One that
// started in the same tick counts too when its pid was not there at the previous sample,
// which lost it at most that one tick; else it may have been there for the previous total.
// A start time past this sample's moment is no birth: in a time namespace whose boot clock
// runs behind, a process older than the offset reads a start time that wrapped.
bool born_since(const ProcessReading& reading, const SampleInterval& interval, bool pid_read_before,
                std::uint64_t now) {
    if (interval.previous_moment == 0 || reading.start_time > now) return false;
    if (reading.start_time > interval.previous_moment) return true;
    return reading.start_time == interval.previous_moment && interval.previous_was_sample && !pid_read_before;
}

// `read_ns` is the moment the reading was taken (0: unknown), which is also the moment
// after which a process started is not yet born.
void note_reading(ProcessRecord& record, const ProcessReading& reading, const SampleInterval& interval,
                  std::uint64_t read_ns) {
    bool pid_read_before = record.measured && record.unseen_samples == 0;
    forget_old_process(record, reading);
    copy_name(record, reading.name);
    // Ticks stored before a gap span several intervals: a record not read at the previous
    // sample starts again from this reading.
    bool continued = record.measured && record.unseen_samples == 0;
    std::uint64_t now = read_ns != 0 ? clock_ticks_of(read_ns) : interval.moment;
    std::optional<double> share;
    if (continued)
        share = cpu_share(reading.ticks, record.previous_ticks, interval.total_delta,
                          interval_ratio(interval, record.previous_read_ns, read_ns));
    else if (!record.measured && born_since(reading, interval, pid_read_before, now))
        share = cpu_share(reading.ticks, 0, interval.total_delta,
                          interval_ratio(interval, interval.previous_moment_ns, read_ns));
    if (share) {
        record.cpu_percent = *share;
        append_history(record, *share);
    }
    record.previous_ticks = reading.ticks;
    record.previous_read_ns = read_ns;
    record.measured = true;
    record.seen = 1;
}

// Unseen records show 0.0 (a process no longer listed or no longer readable); those
// unseen for too long are dropped, keeping the first-seen order of the rest and their
// index entries.
void age_unseen_records(MonitorState& state) {
    keep_in_order(state.records, state.record_index, [](ProcessRecord& record) {
        if (record.seen) {
            record.unseen_samples = 0;
            return true;
        }
        record.cpu_percent = 0.0;
        return ++record.unseen_samples < unseen_sample_limit;
    });
}

}  // namespace

LiveSample take_live_sample(MonitorState& state, SamplerCache& cache, const std::string& proc_root,
                            std::size_t ranked) {
    fit_kept_files_to_limit(cache);  // room for the counters' file too
    return take_live_sample(state, cache, read_cpu_counters(proc_root), proc_root, ranked);
}

LiveSample take_live_sample(MonitorState& state, SamplerCache& cache, const CpuCounters& counters,
                            const std::string& proc_root, std::size_t ranked, const ReadClock& clock) {
    std::uint64_t total = counters.total_ticks;
    SampleInterval interval;
    interval.total_delta = total > state.previous_total ? total - state.previous_total : 0;
    interval.previous_moment = state.previous_moment;
    interval.previous_was_sample = state.sample_count > 0;
    interval.moment = counters.moment;
    interval.previous_moment_ns = state.previous_moment_ns;
    interval.moment_ns = counters.moment_ns;
    for (ProcessRecord& record : state.records) record.seen = 0;

    std::size_t expected = 0;
    auto note = [&](std::int32_t pid, const ProcessReading* reading, std::uint64_t read_ns) {
        ProcessRecord* record = next_record(state, expected, pid);
        if (!reading && !record) return;  // not the model the cache read for
        if (!record) record = &find_or_create_record(state, pid);
        if (reading)
            note_reading(*record, *reading, interval, read_ns);
        else
            note_reading(*record, reading_as_before(*record), interval, read_ns);
        expected = static_cast<std::size_t>(record - state.records.data()) + 1;
    };
    SampledProcesses sampled =
        read_sampled_processes(cache, proc_root, counters, state.sample_count, note, clock);

    age_unseen_records(state);
    ++state.sample_count;
    state.previous_total = total;
    state.previous_moment = counters.moment;
    state.previous_moment_ns = counters.moment_ns;

    LiveSample sample;
    sample.ranking = rank_records(state, ranked);
    sample.top_value = note_sample_top(state, sample.ranking);
    sample.listed = sampled.listing != FolderListing::none;
    sample.descriptor_shortage = sampled.shortage;
    // A lack of descriptors is said as such, by the process reads, and passes.
    bool missing = counters.read_errno != 0 && !short_of_descriptors(counters.read_errno);
    sample.cpu_counters_first_missing = first_told(cache.cpu_counters_missing_told, missing);
    return sample;
}

void start_live_watch(MonitorState& state, const std::string& proc_root) {
    start_live_watch(state, read_cpu_counters(proc_root));
}

void start_live_watch(MonitorState& state, const CpuCounters& counters) {
    reset_monitor(state);
    state.live = true;
    state.running = true;
    // The moment beside the total: what ran before it is not this watch's to show.
    state.previous_total = counters.total_ticks;
    state.previous_moment = counters.moment;
    state.previous_moment_ns = counters.moment_ns;
}

bool stop_watch(MonitorState& state) {
    if (!state.running) return false;
    state.running = false;
    return true;
}

}  // namespace taskheat
