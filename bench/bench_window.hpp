// The program's main window opened in a benchmark the way main opens it, in the rounded look
// of the github-dark theme, on the X server named by DISPLAY.
#pragma once

#include <X11/Xlib.h>

#include "app/application.hpp"

namespace taskheat_bench {

// Opens the display, creates and maps a window of the given size, builds the main window of
// `app` into it and binds its buttons. 0 when the display cannot be opened.
Window open_main_window(taskheat::Application& app, int width, int height);

}  // namespace taskheat_bench
