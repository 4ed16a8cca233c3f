// The program's main window, built once in the test process the way main builds it, on the
// test display, white and without a theme.
#pragma once

#include <X11/Xlib.h>

#include "app/commands.hpp"
#include "app/main_window.hpp"
#include "shell/x_errors.hpp"
#include "tests/support/test_support.hpp"

namespace taskheat::test_window {

inline MainWindow& built_window() {
    MainWindow& w = main_window();
    if (w.built) return w;
    Display* display = test_support::open_test_display();
    mosskit::install_x_error_handler();
    int screen = DefaultScreen(display);
    unsigned long white = WhitePixel(display, screen);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 20, 20, 960, 680, 1,
                                        BlackPixel(display, screen), white);
    XMapWindow(display, window);
    XSync(display, False);
    build_main_window(display, screen, window, DefaultGC(display, screen), white, 0, nullptr);
    bind_buttons(w);
    return w;
}

}  // namespace taskheat::test_window
