// The main loop: drain the X queue, paint one frame for whatever it asked for, wait on the
// connection for at most a second, and sample when that second passed quietly while watching.
#include "app/event_loop.hpp"

#include <X11/Xlib.h>
#include <poll.h>

#include "app/commands.hpp"
#include "app/main_window.hpp"
#include "app/monitor_model.hpp"
#include "app/window_identity.hpp"
#include "draw/retained_copy.hpp"
#include "shell/background_thread.hpp"

namespace taskheat {

namespace {

// Returns false when the event is the window manager's close request or a close key.
bool dispatch(MainWindow& w, XEvent& event) {
    bool repaint = false;
    switch (event.type) {
        case KeyPress:
            if (is_close_key(event.xkey)) return false;
            repaint = offer_key(event.xkey);
            break;
        case ButtonPress:
            repaint = offer_press(event.xbutton);
            break;
        case ButtonRelease:
            repaint = offer_release(event.xbutton);
            break;
        case MotionNotify:
            repaint = offer_motion(event.xmotion);
            break;
        case LeaveNotify:
            repaint = offer_leave();
            break;
        case Expose: {
            const XExposeEvent& e = event.xexpose;
            repaint = !mosskit::restore_exposed(e.window, e.x, e.y, e.width, e.height);
            break;
        }
        case ClientMessage:
            if (answer_ping(w.display, event.xclient)) break;
            if (static_cast<Atom>(event.xclient.data.l[0]) == w.wm_delete_window) return false;
            break;
        case ConfigureNotify:
        case MapNotify:
        case UnmapNotify:
            note_structure(event);  // the layout is fixed; only the copy to the window cares
            break;
        default:
            break;
    }
    if (repaint) request_frame();
    return true;
}

// Waits until the connection (or the screenshot's moment) is readable or a second has
// passed; true on the time-out. poll, not select: a parent that leaves many descriptors
// open gives the connection a number past what an fd_set holds.
bool quiet_second(int fd, int screenshot_fd) {
    pollfd readable[2] = {{fd, POLLIN, 0}, {screenshot_fd, POLLIN, 0}};  // a negative fd is skipped
    return poll(readable, 2, 1000) == 0;
}

}  // namespace

bool drain_events() {
    MainWindow& w = main_window();
    while (XPending(w.display)) {
        XEvent event;
        XNextEvent(w.display, &event);
        if (!dispatch(w, event)) return false;
    }
    return true;
}

void run_event_loop() {
    MainWindow& w = main_window();
    // Wait only once Xlib's queue is empty: events it has already read from the
    // socket would not make the descriptor readable again.
    int fd = ConnectionNumber(w.display);
    for (;;) {
        if (!drain_events()) return;
        // One frame for everything the drained events asked for; then look again, since
        // painting took time in which more may have come.
        if (take_frame_request()) {
            render_frame();
            continue;
        }
        // Between frames, so the picture is a finished frame; ends the run once it is due.
        mosskit::take_due_screenshot(frame_picture);
        MonitorState& state = monitor_state();
        if (quiet_second(fd, mosskit::screenshot_due_fd()) && state.running) {
            // Rank only the rows the report and the table show.
            auto rows = static_cast<std::size_t>(current_row_count());
            LiveSample sample = take_live_sample(state, "/proc", rows);
            after_live_sample(sample);
        }
    }
}

}  // namespace taskheat
