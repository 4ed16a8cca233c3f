// The program's main loop.
#pragma once

#include <cstdint>
#include <limits>

#include "app/application.hpp"

namespace taskheat {

// Milliseconds on the monotonic clock.
std::int64_t monotonic_ms();

// When the next live sample is due, in monotonic milliseconds. Only a sample, and a loop
// that is not watching, move it on: however many events come, the sample comes on time.
struct SampleDeadline {
    std::int64_t due_ms = 0;
};

inline constexpr std::int64_t sample_period_ms = 1000;
inline constexpr std::int64_t no_deadline = std::numeric_limits<std::int64_t>::max();

// Dispatches X events in bounded batches, paints one frame per batch if anything asked for
// it, and takes a live sample each time the deadline comes while watching; returns when the
// window manager asks to close the window, at Ctrl+Q or Ctrl+W, or once the window was destroyed.
void run_event_loop(Application& app);

// Dispatches queued events without painting (what they ask for waits in the frame request)
// until the queue is empty, `stop_at_ms` has come or one batch was handled; the Expose areas
// of the batch are repaired together at its end. False at the window manager's close request,
// at a close key and when the window was destroyed.
bool drain_events(MainWindow& w, std::int64_t stop_at_ms = no_deadline);

}  // namespace taskheat
