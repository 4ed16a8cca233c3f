// Pixels of TrueColor visuals, computed the way the X server's colormap code does: a request
// is first cut to the server's precision, then answered with the nearest level of each
// channel's fixed ramp; the ramp's levels are what a pixel shows.
#include "shell/pixel_format.hpp"

#include <memory>
#include <vector>

namespace mosskit {

namespace {

// A contiguous run of set bits, at most 16 of them.
bool describe_channel(unsigned long mask, PixelChannel& channel) {
    if (mask == 0) return false;
    channel.mask = mask;
    channel.shift = 0;
    while (((mask >> channel.shift) & 1) == 0) ++channel.shift;
    channel.max = mask >> channel.shift;
    return (channel.max & (channel.max + 1)) == 0 && channel.max <= 0xFFFF;
}

// The 16-bit colour of a channel level: the level spread over 0..65535, cut to the server's
// precision and spread again.
unsigned long level_colour(unsigned long level, unsigned long max, int bits) {
    const unsigned long limit = (1UL << bits) - 1;
    return (((level * 65535) / max) >> (16 - bits)) * 65535 / limit;
}

// A requested 16-bit component cut to the server's precision.
unsigned long resolved(unsigned long component, int bits) {
    const unsigned long limit = (1UL << bits) - 1;
    return ((component * (limit + 1)) >> 16) * 65535 / limit;
}

// The nearest level to a 16-bit colour, the lowest one on a tie. The ramp only rises, so a
// binary search finds the first level at or above the colour and its neighbour below.
unsigned long nearest_level(unsigned long colour, unsigned long max, int bits) {
    unsigned long low = 0, high = max;
    while (low < high) {
        unsigned long mid = (low + high) / 2;
        if (level_colour(mid, max, bits) < colour)
            low = mid + 1;
        else
            high = mid;
    }
    if (low > 0 && colour - level_colour(low - 1, max, bits) <= level_colour(low, max, bits) - colour)
        return low - 1;
    return low;
}

void fill_levels(PixelChannel& channel, int bits) {
    for (unsigned long byte = 0; byte < 256; ++byte) {
        unsigned long level = nearest_level(resolved(byte << 8, bits), channel.max, bits);
        channel.from_byte[byte] = static_cast<std::uint32_t>(level << channel.shift);
    }
}

int channel_byte(const PixelChannel& channel, unsigned long pixel, int bits) {
    unsigned long level = (pixel & channel.mask) >> channel.shift;
    return static_cast<int>(level_colour(level, channel.max, bits) >> 8);
}

}  // namespace

bool true_colour_format(const Visual* visual, PixelFormat& format) {
    if (visual == nullptr || visual->c_class != TrueColor) return false;
    if (!describe_channel(visual->red_mask, format.red) ||
        !describe_channel(visual->green_mask, format.green) ||
        !describe_channel(visual->blue_mask, format.blue))
        return false;
    format.bits_per_rgb = visual->bits_per_rgb >= 1 && visual->bits_per_rgb <= 16 ? visual->bits_per_rgb : 8;
    for (PixelChannel* channel : {&format.red, &format.green, &format.blue})
        fill_levels(*channel, format.bits_per_rgb);
    return true;
}

const PixelFormat* visual_pixel_format(const Visual* visual) {
    struct Known {
        const Visual* visual;
        unsigned long masks[3];
        int bits_per_rgb;
        std::unique_ptr<PixelFormat> format;  // null: not TrueColor
    };
    static std::vector<Known> known;
    if (visual == nullptr) return nullptr;
    // A closed display's Visual may be reused at the same address, so the masks must agree too.
    for (const Known& k : known)
        if (k.visual == visual && k.masks[0] == visual->red_mask && k.masks[1] == visual->green_mask &&
            k.masks[2] == visual->blue_mask && k.bits_per_rgb == visual->bits_per_rgb &&
            (k.format != nullptr) == (visual->c_class == TrueColor))
            return k.format.get();
    auto format = std::make_unique<PixelFormat>();
    if (!true_colour_format(visual, *format)) format.reset();
    if (known.size() >= 16) known.clear();
    known.push_back({visual,
                     {visual->red_mask, visual->green_mask, visual->blue_mask},
                     visual->bits_per_rgb,
                     std::move(format)});
    return known.back().format.get();
}

std::uint32_t pixel_of(const PixelFormat& format, Rgb colour) {
    return format.red.from_byte[static_cast<unsigned>(colour.r) & 0xFF] |
           format.green.from_byte[static_cast<unsigned>(colour.g) & 0xFF] |
           format.blue.from_byte[static_cast<unsigned>(colour.b) & 0xFF];
}

Rgb colour_of(const PixelFormat& format, unsigned long pixel) {
    const int bits = format.bits_per_rgb;
    return {channel_byte(format.red, pixel, bits), channel_byte(format.green, pixel, bits),
            channel_byte(format.blue, pixel, bits)};
}

bool is_rgb888(const PixelFormat& format) {
    return format.red.mask == 0xFF0000 && format.green.mask == 0x00FF00 && format.blue.mask == 0x0000FF &&
           format.bits_per_rgb == 8;
}

std::uint32_t pixel_of_rgb888(const PixelFormat& format, std::uint32_t rgb) {
    return format.red.from_byte[(rgb >> 16) & 0xFF] | format.green.from_byte[(rgb >> 8) & 0xFF] |
           format.blue.from_byte[rgb & 0xFF];
}

std::uint32_t rgb888_of(const PixelFormat& format, unsigned long pixel) {
    Rgb c = colour_of(format, pixel);
    return static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 |
           static_cast<std::uint32_t>(c.b);
}

void rgb888_to_pixels(const PixelFormat& format, std::uint32_t* words, std::size_t count) {
    if (is_rgb888(format)) return;
    for (std::size_t i = 0; i < count; ++i) words[i] = pixel_of_rgb888(format, words[i]);
}

}  // namespace mosskit
