// The process table: shares from two readings, ranking, histories, and the
// three watching states. Main thread only.
#include "app/monitor_model.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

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
};

bool ranks_before(const RankKey& a, const RankKey& b) {
    if (a.cpu_percent < b.cpu_percent) return false;
    if (b.cpu_percent < a.cpu_percent) return true;
    return a.pid < b.pid;
}

}  // namespace

MonitorState& monitor_state() {
    static MonitorState state;
    return state;
}

ProcessRecord& find_or_create_record(MonitorState& state, std::int32_t pid) {
    // The index is only a shortcut: rebuild it when the records changed behind its back.
    if (state.record_index.size() != state.records.size()) rebuild_index(state);
    if (ProcessRecord* record = indexed_record(state, pid)) return *record;
    if (state.record_index.count(pid)) {
        rebuild_index(state);
        if (ProcessRecord* record = indexed_record(state, pid)) return *record;
    }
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

RankedRecords rank_records(const MonitorState& state) {
    std::vector<RankKey> keys;
    keys.reserve(state.records.size());
    for (std::size_t i = 0; i < state.records.size(); ++i) {
        const ProcessRecord& record = state.records[i];
        keys.push_back({record.cpu_percent, record.pid, static_cast<std::uint32_t>(i)});
    }
    std::sort(keys.begin(), keys.end(), ranks_before);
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
    state.peak_top_percent = 0.0;
    state.top_pid = 0;
}

namespace {

// The walk lists the processes in about the order they were first seen, which is the
// order of `records`: the record after the last one found is the likely next one, and
// checking it first saves the index lookup. Its cache lines are fetched ahead, while
// the kernel opens and reads the next stat file.
ProcessRecord& next_record(MonitorState& state, std::size_t& expected, std::int32_t pid) {
    std::vector<ProcessRecord>& records = state.records;
    ProcessRecord* record = expected < records.size() && records[expected].pid == pid
                                ? &records[expected]
                                : &find_or_create_record(state, pid);
    expected = static_cast<std::size_t>(record - records.data()) + 1;
    if (expected < records.size()) {
        const char* next = reinterpret_cast<const char*>(&records[expected]);
        __builtin_prefetch(next);
        __builtin_prefetch(next + offsetof(ProcessRecord, history_count));
        __builtin_prefetch(next + offsetof(ProcessRecord, seen));
    }
    return *record;
}

// Unseen records show 0.0; those unseen for too long are dropped, keeping the
// first-seen order of the rest and their index entries.
void age_unseen_records(MonitorState& state) {
    std::vector<ProcessRecord>& records = state.records;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        ProcessRecord& record = records[i];
        if (record.seen) {
            record.unseen_samples = 0;
        } else {
            record.cpu_percent = 0.0;
            if (++record.unseen_samples >= unseen_sample_limit) {
                state.record_index.erase(record.pid);
                continue;
            }
        }
        if (kept != i) {
            records[kept] = record;
            state.record_index[record.pid] = kept;
        }
        ++kept;
    }
    records.resize(kept);
}

}  // namespace

LiveSample take_live_sample(MonitorState& state, const std::string& proc_root) {
    std::uint64_t total = read_total_ticks(proc_root);
    std::uint64_t total_delta = total > state.previous_total ? total - state.previous_total : 0;
    for (ProcessRecord& record : state.records) record.seen = 0;

    std::size_t expected = 0;
    for_each_process_reading(
        [&state, &expected, total_delta](const ProcessReading& reading) {
            ProcessRecord& record = next_record(state, expected, reading.pid);
            copy_name(record, reading.name);
            std::optional<double> share;
            if (record.measured) share = cpu_share(reading.ticks, record.previous_ticks, total_delta);
            if (share) {
                record.cpu_percent = *share;
                append_history(record, *share);
            }
            record.previous_ticks = reading.ticks;
            record.measured = true;
            record.seen = 1;
        },
        proc_root);

    age_unseen_records(state);
    ++state.sample_count;
    state.previous_total = total;

    LiveSample sample;
    sample.ranking = rank_records(state);
    sample.top_value = note_sample_top(state, sample.ranking);
    return sample;
}

void start_live_watch(MonitorState& state, const std::string& proc_root) {
    reset_monitor(state);
    state.live = true;
    state.running = true;
    state.previous_total = read_total_ticks(proc_root);
}

bool stop_watch(MonitorState& state) {
    if (!state.running) return false;
    state.running = false;
    return true;
}

}  // namespace taskheat
