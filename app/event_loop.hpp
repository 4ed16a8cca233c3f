// The program's main loop.
#pragma once

namespace taskheat {

// Dispatches X events, paints one frame once the queue is drained if anything asked for it,
// and takes a live sample after each quiet second while watching;
// returns when the window manager asks to close the window, or at Ctrl+Q or Ctrl+W.
void run_event_loop();

// Dispatches every queued event without painting (what they ask for waits in the frame
// request); false at the window manager's close request and at a close key.
bool drain_events();

}  // namespace taskheat
