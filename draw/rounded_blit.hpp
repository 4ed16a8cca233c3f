// Rounded boxes drawn into a drawable: blended over the client's copy of the frame where one
// mirrors the drawable, else over pixels read back from the server.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <vector>

#include "shell/rgb.hpp"

namespace mosskit {

// Composites the box (x0, y0)-(x1, y1) onto the drawable. Into a drawable that an attached
// FrameCanvas mirrors it blends over that copy and sends nothing that needs a reply;
// elsewhere, or where the copy does not know a pixel beneath the box, it reads back. backdrop nullopt means
// the style's base colour. True: drawn, or wholly outside the drawable. False: nothing was drawn and the
// caller draws the box with plain Xlib. Callers check rounded_active().
bool blit_rounded(Display* display, Drawable drawable, GC gc, int x0, int y0, int x1, int y1, int radius,
                  Rgb top, Rgb bottom, Rgb edge, double opacity_scale, std::optional<Rgb> backdrop);

// One box drawn into a mirrored drawable: its image's place and whether it had to read back.
struct FrameBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool read_back = false;
};

// From now on every box drawn into a mirrored drawable is appended to `trace`; nullptr stops.
// For tests and diagnostics, which want to know which boxes read back; main thread only.
void trace_frame_boxes(std::vector<FrameBox>* trace);

}  // namespace mosskit
