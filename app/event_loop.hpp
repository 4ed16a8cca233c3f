// The program's main loop.
#pragma once

namespace taskheat {

// Dispatches X events and takes a live sample after each quiet second while watching;
// returns when the window manager asks to close the window.
void run_event_loop();

}  // namespace taskheat
