// The client's pixel words (0x00RRGGBB) on their way to the screen: the one place that knows
// when the screen's pixels differ from them, and the one way an image of them is put.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "shell/pixel_format.hpp"

namespace mosskit {

// The default screen's pixel format where its pixels are not 0x00RRGGBB (which is what
// byte-wide channels hold anyway); nullptr where they are, or where it has no such format.
const PixelFormat* converting_format(Display* display);

// Puts width x height words, row by row without gaps, at (x, y) of the drawable as the
// screen's own pixels; the words themselves stay as they are. False when no image could be
// made (nothing was sent).
bool put_rgb888_image(Display* display, Drawable drawable, GC gc, const std::uint32_t* words, int width,
                      int height, int x, int y);

}  // namespace mosskit
