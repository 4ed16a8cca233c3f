// taskheat: a small X11 monitor of the processes that use the most CPU.
// Start reading here: main() is the program's whole life, top to bottom.
#include <X11/Xlib.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/application.hpp"
#include "app/commands.hpp"
#include "app/descriptor.hpp"
#include "app/event_loop.hpp"
#include "app/key_map.hpp"
#include "app/main_window.hpp"
#include "app/sampler.hpp"
#include "app/window_identity.hpp"
#include "draw/colour_cache.hpp"
#include "shell/app_options.hpp"
#include "shell/background_thread.hpp"
#include "shell/console_output.hpp"
#include "shell/standard_descriptors.hpp"
#include "shell/themes.hpp"
#include "shell/x_errors.hpp"

namespace {

// Everything the window selects: keys, buttons, motion, leaving (for the crosshair), exposure,
// structure, visibility (nothing is drawn while wholly covered) and property changes (the
// marker that ends each frame): 0x43806D.
constexpr long window_events = KeyPressMask | ButtonPressMask | ButtonReleaseMask | LeaveWindowMask |
                               PointerMotionMask | ExposureMask | VisibilityChangeMask | StructureNotifyMask |
                               PropertyChangeMask;

// The theme's background colour, or white when there is no theme or no such colour.
unsigned long background_pixel(Display* display, int screen, const mosskit::Theme* theme) {
    if (!theme) return WhitePixel(display, screen);
    const mosskit::Rgb& c = theme->colours[static_cast<int>(mosskit::ThemeSlot::background)];
    // On TrueColor the masks give the pixel without asking the server.
    if (mosskit::colours_from_masks(display, screen)) return mosskit::alloc_colour(display, screen, c);
    XColor colour{};
    colour.red = static_cast<unsigned short>(c.r * 257);
    colour.green = static_cast<unsigned short>(c.g * 257);
    colour.blue = static_cast<unsigned short>(c.b * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(display, DefaultColormap(display, screen), &colour)) return WhitePixel(display, screen);
    return colour.pixel;
}

const char* const window_title = "taskheat - util_tilekit";

// Where and how large the window is made; with --fullscreen nearly the screen's size, and at
// least 1 by 1.
taskheat::WindowRequest window_request(Display* display, int screen, const mosskit::AppOptions& options) {
    taskheat::WindowRequest r;
    r.x = r.y = 20;
    r.width = options.width > 0 ? static_cast<unsigned>(options.width) : 960;
    r.height = options.height > 0 ? static_cast<unsigned>(options.height) : 680;
    r.size_from_user = options.width > 0;
    r.fullscreen = options.fullscreen;
    if (options.fullscreen) {
        r.x = r.y = 0;
        // At least a pixel: a screen under 3 pixels would give no window (0) or wrap (65535).
        r.width = static_cast<unsigned>(std::max(DisplayWidth(display, screen) - 2, 1));
        r.height = static_cast<unsigned>(std::max(DisplayHeight(display, screen) - 2, 1));
    }
    return r;
}

Window create_main_window(Display* display, int screen, const taskheat::WindowRequest& r,
                          unsigned long background) {
    return XCreateSimpleWindow(display, RootWindow(display, screen), r.x, r.y, r.width, r.height, 1,
                               BlackPixel(display, screen), background);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: with standard output closed, the X connection would take
    // descriptor 1 and every report would be written into the protocol stream.
    std::string error;
    if (!mosskit::fill_standard_descriptors(error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    // Before any thread exists, so that every thread inherits it: a SIGTERM the parent left
    // blocked must still end the run.
    mosskit::take_stop_signals();
    // Before any connection: other threads run beside Xlib, and the error traps and the frame
    // marker's serial rely on the display's lock, which only connections opened after this have.
    XInitThreads();
    // A reader of standard output that goes away (taskheat | head) must not end the
    // window: writes then fail with EPIPE, and the reports stop.
    signal(SIGPIPE, SIG_IGN);
    // Past a file size limit (ulimit -f) a write must fail with EFBIG and be reported like a
    // full disk, not end the run without its shutdown row.
    signal(SIGXFSZ, SIG_IGN);
    mosskit::AppOptions& options = mosskit::app_options();
    switch (mosskit::parse_common_options(argc, argv, taskheat::app_descriptor(), options)) {
        case mosskit::ParseOutcome::Done:
            return mosskit::flush_standard_output() ? 0 : 1;
        case mosskit::ParseOutcome::Failed:
            return 2;
        case mosskit::ParseOutcome::Continue:
            break;
    }
    // The sampler keeps a stat file open per process; the soft limit is often 1024.
    taskheat::raise_descriptor_limit();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("taskheat: cannot open display\n", stderr);
        return 1;
    }
    // Xlib's default handler exits on any protocol error; the drawing layer has a
    // fallback for each failing request instead.
    mosskit::install_x_error_handler();

    int screen = DefaultScreen(display);
    unsigned long background = background_pixel(display, screen, options.theme);
    taskheat::WindowRequest request = window_request(display, screen, options);
    Window window = create_main_window(display, screen, request, background);
    switch (mosskit::start_background_thread(taskheat::app_descriptor(), taskheat::read_log_values, error)) {
        case mosskit::ThreadStart::started:
            break;
        case mosskit::ThreadStart::refused: {
            // Written whole: the message may be long (a log file's first line, quoted).
            std::string line = "error: " + error + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            XCloseDisplay(display);
            return 2;
        }
        case mosskit::ThreadStart::no_thread:
            mosskit::fail_run(error);  // before the window is mapped, the log's shutdown row written
    }
    // Reports leave through a queue and a thread of their own: a reader that stops
    // reading must never make the window wait, so without that thread the run ends here.
    if (!mosskit::start_console_writer(error)) mosskit::fail_run(error);

    XStoreName(display, window, window_title);
    XSelectInput(display, window, window_events);
    // Before mapping: a window manager reads the class, hints and protocols as the window appears.
    taskheat::WindowAtoms atoms =
        taskheat::set_window_identity(display, window, window_title, request, argc, argv);
    // Now, not at the first key press: under XKB the first lookup fetches the keyboard map.
    taskheat::load_key_map(display, window);
    XMapWindow(display, window);

    // The one model and the one main window, alive until main returns.
    taskheat::Application app;
    taskheat::build_main_window(app.window, display, screen, window, DefaultGC(display, screen), background,
                                atoms.wm_delete_window, atoms.frame_marker, options.theme);
    taskheat::bind_buttons(app);
    taskheat::refresh_command(app);
    taskheat::run_event_loop(app);
    // The window is gone: a screenshot run that ends before its capture has failed.
    mosskit::fail_if_screenshot_pending();

    // The frame's GCs and box copies hold the client's memory as well as the server's: given
    // back while their connection is open, since the record that names them ends with main.
    taskheat::release_main_window_frame(app.window);
    XCloseDisplay(display);
    taskheat::destroy_main_window_styles(app.window);
    return 0;
}
