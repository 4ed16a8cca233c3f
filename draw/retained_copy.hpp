// The finished off-screen frame, kept as the window's retained copy, so that Expose events
// are repaired by copying pixels back instead of painting every widget again.
#pragma once

#include <X11/Xlib.h>

namespace mosskit {

struct RetainedCopy {
    Pixmap pixmap = 0;  // the finished frame, owned by whoever paints it; 0 = none
    int width = 0;      // of the frame
    int height = 0;
    Window window = 0;
    GC gc = nullptr;             // copies with it; it should not ask for graphics exposures
    bool valid = false;          // the pixmap holds the window's last finished frame
    Display* display = nullptr;  // the display the copy lives on
};

// The process-wide copy (main thread only).
RetainedCopy& retained_copy();

// Last step of a frame: `frame` (width x height) now holds the window's content at (0, 0),
// and `gc` is the GC to copy it back with. Sends nothing: the frame already is the copy. In
// Immediate mode no copy is kept.
void keep_retained_copy(Display* display, Window window, Pixmap frame, GC gc, int width, int height);

// Answers an Expose of (x, y, width, height) by copying from the frame, without a reply to
// wait for. True: repaired from the copy. False: the caller repaints the whole frame.
bool restore_exposed(Window window, int x, int y, int width, int height);

}  // namespace mosskit
