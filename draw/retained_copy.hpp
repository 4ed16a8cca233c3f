// A server-side copy of the finished window, so that Expose events are repaired by
// copying pixels back instead of painting every widget again.
#pragma once

#include <X11/Xlib.h>

namespace mosskit {

struct RetainedCopy {
    Pixmap pixmap = 0;  // 0 = none
    int width = 0;
    int height = 0;
    Window window = 0;
    bool valid = false;          // the pixmap holds the window's last finished frame
    bool exposed_seen = false;   // copies are taken only after the first Expose
    Display* display = nullptr;  // the display the copy lives on
};

// The process-wide copy (main thread only).
RetainedCopy& retained_copy();

// Last step of a frame, after painting and flushing: copies the window into the pixmap
// unless the mode is Immediate or the window is not viewable.
void keep_retained_copy(Display* display, Window window);

// Answers an Expose of (x, y, width, height). True: repaired from the copy. False: the
// caller repaints the whole frame.
bool restore_exposed(Window window, int x, int y, int width, int height);

}  // namespace mosskit
