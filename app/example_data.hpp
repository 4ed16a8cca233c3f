// Five fixed synthetic samples of five made-up processes, shown in place of live data;
// the same result on every machine, also without /proc.
#pragma once

#include "app/monitor_model.hpp"

namespace taskheat {

// Plays the five example samples into `state`, which the caller has reset: each
// sample's records, its console report of `row_count` rows and its top.
void play_example_samples(MonitorState& state, long row_count);

}  // namespace taskheat
