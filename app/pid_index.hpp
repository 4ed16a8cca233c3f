// Records kept in a vector in first-seen order, each with a `pid`, and beside them an index
// from pid to position: the model's process records and the sampler cache's kept files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace taskheat {

using PidIndex = std::unordered_map<std::int32_t, std::size_t>;

// Keeps the records for which `keep(record)` holds (it may change the record), in their
// order, and moves their index entries with them; the others leave the index.
template <typename Record, typename Keep>
void keep_in_order(std::vector<Record>& records, PidIndex& index, Keep keep) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        Record& record = records[i];
        if (!keep(record)) {
            index.erase(record.pid);
            continue;
        }
        if (kept != i) {
            records[kept] = record;
            index[record.pid] = kept;
        }
        ++kept;
    }
    records.resize(kept);
}

}  // namespace taskheat
