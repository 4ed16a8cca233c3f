// The program's main loop and the one operation that draws the whole window.
#pragma once

namespace taskheat {

// Dispatches X events and takes a live sample after each quiet second while watching;
// returns when the window manager asks to close the window.
void run_event_loop();

// Clears the bands, paints every widget in order, flushes and keeps the retained copy.
void render_frame();

}  // namespace taskheat
