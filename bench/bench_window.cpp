/*
 * Puts the theme and rounded style in place, then builds the widgets into a mapped window. It
 * returns without reading any event, so the caller still has to wait for the first Expose.
 */
#include "bench/bench_window.hpp"

#include "app/commands.hpp"
#include "app/main_window.hpp"
#include "shell/app_options.hpp"
#include "shell/themes.hpp"
#include "shell/x_errors.hpp"

namespace taskheat_bench {

Window open_main_window(taskheat::Application& app, int width, int height) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    mosskit::install_x_error_handler();
    const mosskit::Theme* theme = mosskit::find_theme("github-dark");
    mosskit::app_options().theme = theme;
    mosskit::set_current_theme(theme);
    mosskit::apply_rounded_style(theme);
    int screen = DefaultScreen(d);
    Window w =
        XCreateSimpleWindow(d, RootWindow(d, screen), 20, 20, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 1, BlackPixel(d, screen), BlackPixel(d, screen));
    // Selected before mapping, or the first Expose could be missed; no input is selected, as
    // entry_bench hands its own events to the widgets.
    XSelectInput(d, w, ExposureMask | StructureNotifyMask);
    XMapWindow(d, w);
    taskheat::build_main_window(app.window, d, screen, w, DefaultGC(d, screen), BlackPixel(d, screen), 0, 0,
                                theme);
    taskheat::bind_buttons(app);
    // The connection stays open for the caller to close.
    return w;
}

}  // namespace taskheat_bench
