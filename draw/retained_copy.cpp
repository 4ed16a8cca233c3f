// The retained copy of the main window and the repair of exposed areas from it.
#include "draw/retained_copy.hpp"

#include <algorithm>

#include "shell/app_options.hpp"
#include "shell/x_errors.hpp"

namespace mosskit {

namespace {

bool window_attributes(Display* display, Window window, XWindowAttributes& attrs) {
    XErrorTrap trap = begin_x_error_trap(display);
    Status ok = XGetWindowAttributes(display, window, &attrs);
    return !end_x_error_trap(trap) && ok;
}

GC screen_gc(Display* display) { return DefaultGC(display, DefaultScreen(display)); }

void copy_window(const RetainedCopy& copy, Display* display, Window window) {
    XCopyArea(display, window, copy.pixmap, screen_gc(display), 0, 0, copy.width, copy.height, 0, 0);
}

// Collects the exposure events of copies into the pixmap. The default GC asks for them:
// a NoExpose says the whole window was copied; a GraphicsExpose marks a part that was
// covered or off screen, which the pixmap does not hold. Any reply read after the copy
// has brought them in.
bool copy_was_complete(Display* display, Pixmap pixmap) {
    XEvent ev;
    bool partial = false, done = false;
    while (XCheckTypedWindowEvent(display, pixmap, GraphicsExpose, &ev)) partial = true;
    while (XCheckTypedWindowEvent(display, pixmap, NoExpose, &ev)) done = true;
    return done && !partial;
}

}  // namespace

RetainedCopy& retained_copy() {
    static RetainedCopy copy;
    return copy;
}

void keep_retained_copy(Display* display, Window window) {
    RetainedCopy& copy = retained_copy();
    if (current_render_mode() == RenderMode::Immediate || !copy.exposed_seen) return;
    // Copy before asking for the attributes, so that their reply also brings the copy's
    // exposure events and the usual frame needs no round trip of its own. Nothing is
    // copied from a window that is not viewable, so the old copy survives that case.
    bool copied = copy.pixmap && display == copy.display;
    if (copied) copy_window(copy, display, window);
    XWindowAttributes attrs;
    bool viewable = window_attributes(display, window, attrs) && attrs.map_state == IsViewable;
    bool complete = copied && copy_was_complete(display, copy.pixmap);
    if (!viewable) return;
    if (window != copy.window || display != copy.display) {
        copy.valid = false;
        copy.window = window;
    }
    if (copied && copy.width == attrs.width && copy.height == attrs.height) {
        copy.valid = complete;
        return;
    }
    // A pixmap on another display is not ours to free there; it goes with that connection.
    if (copy.pixmap && display == copy.display) XFreePixmap(display, copy.pixmap);
    copy.display = display;
    copy.width = attrs.width;
    copy.height = attrs.height;
    copy.pixmap = XCreatePixmap(display, window, attrs.width, attrs.height, attrs.depth);
    copy_window(copy, display, window);
    XSync(display, False);  // only on a new size: wait for the copy's exposure events
    copy.valid = copy_was_complete(display, copy.pixmap);
}

bool restore_exposed(Window window, int x, int y, int width, int height) {
    RetainedCopy& copy = retained_copy();
    copy.exposed_seen = true;
    RenderMode mode = current_render_mode();
    if (mode == RenderMode::Immediate) return false;
    if (!copy.valid || !copy.pixmap || window != copy.window) return false;
    Display* display = copy.display;
    XWindowAttributes attrs;
    if (!window_attributes(display, window, attrs)) return false;
    if (attrs.width != copy.width || attrs.height != copy.height) {
        copy.valid = false;
        return false;
    }
    if (mode == RenderMode::Dirty && width > 0 && height > 0) {
        int cx0 = std::max(x, 0), cy0 = std::max(y, 0);
        int cx1 = std::min(x + width, copy.width), cy1 = std::min(y + height, copy.height);
        if (cx1 > cx0 && cy1 > cy0)
            XCopyArea(display, copy.pixmap, window, screen_gc(display), cx0, cy0, cx1 - cx0, cy1 - cy0, cx0,
                      cy0);
    } else {
        XCopyArea(display, copy.pixmap, window, screen_gc(display), 0, 0, copy.width, copy.height, 0, 0);
    }
    XFlush(display);
    return true;
}

}  // namespace mosskit
