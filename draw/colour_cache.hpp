// Turns Rgb colours into X pixels without a round trip: computed from the visual's masks on
// TrueColor (shell/pixel_format.hpp), otherwise allocated once and remembered. Also owns the switch that
// turns off all drawing caches (MOSSKIT_NO_CACHE).
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

#include "shell/rgb.hpp"

namespace mosskit {

// True when MOSSKIT_NO_CACHE was exactly "1" or "on" at the first cache operation.
// Decided once per process; binds the colour, font and text-width caches alike.
bool caching_disabled();

// The pixel of the colour on the screen's default colormap. Only the low 8 bits of each
// component count. On a TrueColor visual, whatever the width of its channels, the pixel is
// computed from the visual's masks, exactly what XAllocColor would answer, and nothing is
// sent; other visuals ask XAllocColor. Never fails: yields the screen's black pixel when
// the server refuses.
std::uint32_t alloc_colour(Display* display, int screen, int red, int green, int blue);
std::uint32_t alloc_colour(Display* display, int screen, Rgb colour);

// Whether the screen's colours are computed from its visual's masks (no request at all).
bool colours_from_masks(Display* display, int screen);

// Number of colours currently remembered (for diagnostics and tests).
std::size_t colour_cache_entries();

}  // namespace mosskit
