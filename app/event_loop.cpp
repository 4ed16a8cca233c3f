// The main loop: drain a batch of X events, paint one frame for whatever they asked for once
// the server has processed the previous one and the window can be seen, and sample when the
// sample's deadline comes while watching; between those, wait on the connection until that
// deadline or a frame's wait for its marker ends.
#include "app/event_loop.hpp"

#include <X11/Xlib.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <climits>

#include "app/commands.hpp"
#include "app/frames.hpp"
#include "app/main_window.hpp"
#include "app/monitor_model.hpp"
#include "app/window_identity.hpp"
#include "draw/area.hpp"
#include "draw/retained_copy.hpp"
#include "shell/background_thread.hpp"

namespace taskheat {

namespace {

// Events handled before the loop looks at its frame, the screenshot and the clock again: a
// flood of events is drained in pieces, never for ever.
constexpr int batch_limit = 256;

// Expose events of one batch add their areas up into one (united): repeated exposures cost
// one copy, not one each, and nothing is queued per event.
void note_exposed(mosskit::Area& exposed, const XExposeEvent& e) {
    exposed = mosskit::united(exposed, {e.x, e.y, e.x + e.width, e.y + e.height});
}

// Copies the area back from the retained frame, or asks for a frame when there is none. A
// whole frame about to be drawn covers it anyway (the first after the window was hidden).
void repair_exposed(MainWindow& w, const mosskit::Area& area) {
    if (area.empty() || (frame_due(w, monotonic_ms()) && w.frame.pending.all())) return;
    if (!mosskit::restore_exposed(w.window, area.x0, area.y0, area.width(), area.height())) request_frame(w);
}

// Returns false when the event is the window manager's close request, a close key or the
// window's destruction.
bool dispatch(MainWindow& w, XEvent& event, mosskit::Area& exposed) {
    bool repaint = false;
    switch (event.type) {
        case KeyPress: {
            refresh_key_map(w.display, w.key_map_changes);  // the key is looked up in the map as it is now
            if (is_close_key(event.xkey)) return false;
            // A key the entry takes changes the entry alone: its frame redraws that alone.
            const mosskit::Widget* only = nullptr;
            repaint = offer_key(w, event.xkey, &only) && !only;
            if (only) request_widget_frame(w, *only);
            break;
        }
        case ButtonPress:
            repaint = offer_press(w, event.xbutton);
            break;
        case ButtonRelease:
            repaint = offer_release(w, event.xbutton);
            break;
        case MotionNotify:
            // A motion changes one widget at most: its frame redraws that alone.
            if (offer_motion(w, event.xmotion)) request_widget_frame(w, motion_widget(w));
            break;
        case LeaveNotify:
            if (offer_leave(w)) request_widget_frame(w, w.chart.base);
            break;
        case Expose:
            // An exposure of a window the copy is not of is answered with a whole frame.
            if (event.xexpose.window == w.window)
                note_exposed(exposed, event.xexpose);
            else
                repaint = true;
            break;
        case ClientMessage:
            if (answer_ping(w.display, event.xclient)) break;
            if (static_cast<Atom>(event.xclient.data.l[0]) == w.wm_delete_window) return false;
            break;
        case DestroyNotify:
            // Another client destroyed the window (or a parent it was put into): nobody can
            // close it now, so the run ends as on a close request, sending nothing more to it.
            if (event.xdestroywindow.window == w.window) return false;
            break;
        case ConfigureNotify:
        case MapNotify:
        case UnmapNotify:
        case VisibilityNotify:
            note_structure(w, event);  // the layout is fixed; only the copy to the window cares
            break;
        case PropertyNotify:
            note_property(w, event.xproperty);
            break;
        case MappingNotify:
            // Refreshed once the batch ends or a key comes: a storm of changes costs one refresh.
            note_mapping_change(w.key_map_changes, event.xmapping);
            break;
        default:
            break;
    }
    if (repaint) request_frame(w);
    return true;
}

// Waits until the connection or the screenshot's moment is readable, or the deadline has
// come. poll, not select: a parent that leaves many descriptors open gives the connection a
// number past what an fd_set holds.
void wait_for_input(MainWindow& w, int fd, int screenshot_fd, std::int64_t deadline_ms) {
    // Only once Xlib's queue is empty (XPending also flushes): events it has already read
    // from the socket would not make the descriptor readable again, nor would an error for
    // the frame's marker that ends the frame's wait.
    if (XPending(w.display) || note_marker_error(w)) return;
    std::int64_t remaining = std::max<std::int64_t>(deadline_ms - monotonic_ms(), 0);
    pollfd readable[2] = {{fd, POLLIN, 0}, {screenshot_fd, POLLIN, 0}};  // a negative fd is skipped
    poll(readable, 2, static_cast<int>(std::min<std::int64_t>(remaining, INT_MAX)));
}

// At the deadline: a sample while watching; either way the next one is a period after this
// one began, not after it ended, so that the time a sample takes does not slow the rate.
void sample_at_deadline(Application& app, SampleDeadline& next_sample) {
    const std::int64_t began = monotonic_ms();
    if (app.model.running) {
        // Rank only the rows the report and the table show.
        auto rows = static_cast<std::size_t>(current_row_count(app.window));
        LiveSample sample = take_live_sample(app.model, app.sampler, "/proc", rows);
        after_live_sample(app, sample);
    }
    // A sample longer than a period would leave the events no time: then a period from its end.
    const std::int64_t now = monotonic_ms();
    next_sample.due_ms = (now - began < sample_period_ms ? began : now) + sample_period_ms;
}

}  // namespace

std::int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool drain_events(MainWindow& w, std::int64_t stop_at_ms) {
    mosskit::Area exposed;   // what the batch's Expose events asked to repair
    bool caught_up = false;  // XPending found nothing more to read
    for (int handled = 0; handled < batch_limit; ++handled) {
        if (!XPending(w.display)) {
            caught_up = true;
            break;
        }
        XEvent event;
        XNextEvent(w.display, &event);
        if (!dispatch(w, event, exposed)) return false;
        if (monotonic_ms() >= stop_at_ms) break;  // the sample is due: it goes first
    }
    repair_exposed(w, exposed);
    // Only once caught up: the reply to a refresh comes after everything the server holds for
    // this connection, which Xlib reads in meanwhile, a whole backlog of a storm's changes.
    if (caught_up) refresh_key_map(w.display, w.key_map_changes);
    return true;
}

void run_event_loop(Application& app) {
    MainWindow& w = app.window;
    int fd = ConnectionNumber(w.display);
    const mosskit::FramePictureReader picture = [&w] {
        bring_frame_up_to_date(w);  // hidden, the last frame drawn may be old
        return frame_picture(w);
    };
    SampleDeadline next_sample{monotonic_ms() + sample_period_ms};
    for (;;) {
        if (!drain_events(w, next_sample.due_ms)) return;
        // One frame for everything asked since the last, once the server has processed that.
        if (frame_due(w, monotonic_ms())) render_frame(w, monotonic_ms());
        // Between frames, so the picture is a finished frame; ends the run once it is due.
        mosskit::take_due_screenshot(picture);
        if (monotonic_ms() >= next_sample.due_ms)
            sample_at_deadline(app, next_sample);
        else
            wait_for_input(w, fd, mosskit::screenshot_due_fd(),
                           std::min(next_sample.due_ms, frame_wait_until(w)));
    }
}

}  // namespace taskheat
