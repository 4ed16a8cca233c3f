// How a TrueColor visual holds red, green and blue in a pixel value, for channels of any
// width: the one place that turns colours into pixels and pixels into colours without
// asking the server.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "shell/rgb.hpp"

namespace mosskit {

// One channel: where its bits lie in a pixel and the pixel bits of each 8-bit level.
struct PixelChannel {
    unsigned long mask = 0;
    int shift = 0;                               // of the mask's lowest bit
    unsigned long max = 0;                       // mask >> shift: the channel's highest level
    std::array<std::uint32_t, 256> from_byte{};  // already shifted into place
};

struct PixelFormat {
    PixelChannel red, green, blue;
    int bits_per_rgb = 8;  // the precision of the server's colour components
};

// The format of a TrueColor visual; false for every other class, whose pixels mean what
// a colormap says, and for masks that are not one run of at most 16 bits each.
bool true_colour_format(const Visual* visual, PixelFormat& format);

// The same, worked out once per visual and remembered (a few visuals at most); nullptr for
// a visual that has no such format. Valid until a later call meets a new visual; for the
// drawing thread only.
const PixelFormat* visual_pixel_format(const Visual* visual);

// The pixel that XAllocColor answers on such a visual for the colour's 8-bit channels
// (only the low byte of each counts, sent as the high byte of X's 16-bit component).
std::uint32_t pixel_of(const PixelFormat& format, Rgb colour);

// The colour the screen shows for a pixel, as XQueryColors would answer it, cut to 8 bits.
Rgb colour_of(const PixelFormat& format, unsigned long pixel);

// Whether pixels are 0x00RRGGBB, where both directions are plain shifts.
bool is_rgb888(const PixelFormat& format);

// Both directions for the client's own pixel words, 0x00RRGGBB.
std::uint32_t pixel_of_rgb888(const PixelFormat& format, std::uint32_t rgb);
std::uint32_t rgb888_of(const PixelFormat& format, unsigned long pixel);

// Turns a buffer of 0x00RRGGBB words into the visual's pixels in place (nothing to do when
// the visual's pixels are 0x00RRGGBB already).
void rgb888_to_pixels(const PixelFormat& format, std::uint32_t* words, std::size_t count);

}  // namespace mosskit
