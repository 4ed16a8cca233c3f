// The retained copy of the main window and the repair of exposed areas from it.
#include "draw/retained_copy.hpp"

#include <algorithm>

#include "shell/app_options.hpp"

namespace mosskit {

// Remembers the last finished frame together with its window, GC and display, and answers
// exposures by copying from it. keep_retained_copy fills the record at a frame's end; until it
// has, or for another window, restore_exposed refuses. The record holds handles only, so the
// pixmap and GC must stay alive while it is in use.
RetainedCopy& retained_copy() {
    static RetainedCopy copy;
    return copy;
}

void keep_retained_copy(Display* display, Window window, Pixmap frame, GC gc, int width, int height) {
    if (current_render_mode() == RenderMode::Immediate) return;
    retained_copy() =
        RetainedCopy{frame, width, height, window, gc, frame != 0 && width > 0 && height > 0, display};
}

bool restore_exposed(Window window, int x, int y, int width, int height) {
    RetainedCopy& copy = retained_copy();
    RenderMode mode = current_render_mode();
    if (mode == RenderMode::Immediate) return false;
    if (!copy.valid || !copy.pixmap || window != copy.window) return false;
    Display* display = copy.display;
    GC gc = copy.gc;
    // In a frame 100 wide, x = 90 with width 20 copies columns 90 to 99; an area wholly outside
    // copies nothing and still counts as repaired.
    if (mode == RenderMode::Dirty && width > 0 && height > 0) {
        int cx0 = std::max(x, 0), cy0 = std::max(y, 0);
        int cx1 = std::min(x + width, copy.width), cy1 = std::min(y + height, copy.height);
        if (cx1 > cx0 && cy1 > cy0)
            XCopyArea(display, copy.pixmap, window, gc, cx0, cy0, static_cast<unsigned>(cx1 - cx0),
                      static_cast<unsigned>(cy1 - cy0), cx0, cy0);
    } else {
        XCopyArea(display, copy.pixmap, window, gc, 0, 0, static_cast<unsigned>(copy.width),
                  static_cast<unsigned>(copy.height), 0, 0);
    }
    XFlush(display);
    return true;
}

}  // namespace mosskit
