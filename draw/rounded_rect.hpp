// Anti-aliased rounded boxes with a vertical gradient, an edge ramp and a soft drop
// shadow, rendered on the client and cached by description; draw/rounded_blit.hpp
// composites them into a drawable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "shell/rgb.hpp"

namespace mosskit {

// Corner radius for a box of this size; callers without a font pass 0.
int corner_radius(int width, int height, int font_height);

// Whether (px, py) lies in the box (both corners inclusive) with rounded corners.
bool rounded_hit(int px, int py, int x0, int y0, int x1, int y1, int radius);

// Complete description of one rendered box; the key of the image cache.
struct RoundRectSpec {
    int width = 0;
    int height = 0;
    int radius = 0;  // already clamped to half the smaller side
    int border_width = 0;
    int shadow_offset = 0;
    int shadow_blur = 0;
    double opacity = 0.0;  // caller's scale times the style's shadow alpha
    Rgb top = {0, 0, 0};
    Rgb bottom = {0, 0, 0};
    Rgb edge = {0, 0, 0};
    Rgb backdrop = {0, 0, 0};  // for the opaque variant only, yet part of the key
};

bool operator==(const RoundRectSpec& a, const RoundRectSpec& b);

struct RoundRectSpecHash {
    std::size_t operator()(const RoundRectSpec& spec) const;
};

// Pixels row by row without gaps: 0xAARRGGBB (not premultiplied) for the translucent
// variant, 0x00RRGGBB for the opaque one. Image (i, j) is box (i - pad, j - pad).
// A run of image pixels in one row that the box covers, x1 exclusive: all opaque, or all
// translucent (alpha 1 to 254).
struct PixelRun {
    int row = 0;
    int x0 = 0;
    int x1 = 0;
    bool translucent = false;
};

struct RoundedImage {
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    int pad = 0;
    std::vector<PixelRun> runs;  // translucent images only; row by row, left to right
};

// Margin on every side: room for the shadow, or 2 without one.
int rounded_pad(const RoundRectSpec& spec);

RoundedImage render_rounded_argb(const RoundRectSpec& spec);
RoundedImage render_rounded_opaque(const RoundRectSpec& spec);

// The cached translucent image for `spec`, rendered on a miss. The cache empties itself
// when a miss finds it holding more than 1024 images. The reference stays valid until
// the next miss.
const RoundedImage& cached_rounded_image(const RoundRectSpec& spec);

// Number of images in the cache, and how many translucent images were rendered so far.
std::size_t rounded_cache_size();
std::size_t rounded_images_rendered();
void clear_rounded_cache();

// One translucent image pixel p (0xAARRGGBB) over the pixel q beneath it, per channel
// (p * a + q * (255 - a)) / 255 truncating; the result is 0x00RRGGBB.
std::uint32_t blend_over(std::uint32_t p, std::uint32_t q);

}  // namespace mosskit
