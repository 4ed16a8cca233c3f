// The application of the test process, its main window built once the way main builds it, on
// the test display, white and without a theme.
#pragma once

#include <X11/Xlib.h>

#include "app/application.hpp"
#include "app/commands.hpp"
#include "app/main_window.hpp"
#include "shell/x_errors.hpp"
#include "tests/support/test_support.hpp"

namespace taskheat::test_window {

inline Application& built_app() {
    static Application app;
    if (app.window.built) return app;
    Display* display = test_support::open_test_display();
    mosskit::install_x_error_handler();
    int screen = DefaultScreen(display);
    unsigned long white = WhitePixel(display, screen);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 20, 20, 960, 680, 1,
                                        BlackPixel(display, screen), white);
    XMapWindow(display, window);
    XSync(display, False);
    build_main_window(app.window, display, screen, window, DefaultGC(display, screen), white, 0, 0, nullptr);
    bind_buttons(app);
    return app;
}

}  // namespace taskheat::test_window
