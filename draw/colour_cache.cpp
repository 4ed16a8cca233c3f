// Colour pixels: from the visual's masks on TrueColor, else one XAllocColor round trip per
// distinct colour and screen.
#include "draw/colour_cache.hpp"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>

#include "shell/x_errors.hpp"

namespace mosskit {

namespace {

struct ColourKey {
    Display* display;
    int screen;
    std::uint32_t packed;

    bool operator<(const ColourKey& other) const {
        if (display != other.display) return std::less<Display*>()(display, other.display);
        return std::tie(screen, packed) < std::tie(other.screen, other.packed);
    }
};

std::map<ColourKey, std::uint32_t>& colour_cache() {
    static std::map<ColourKey, std::uint32_t> cache;
    return cache;
}

std::uint32_t pack(int red, int green, int blue) {
    return (static_cast<std::uint32_t>(red) & 0xFF) << 16 | (static_cast<std::uint32_t>(green) & 0xFF) << 8 |
           (static_cast<std::uint32_t>(blue) & 0xFF);
}

// Only the low byte counts, shifted into the high byte of X's 16-bit component:
// 255 becomes 0xFF00, and 256 wraps to 0.
unsigned short component(int value) {
    return static_cast<unsigned short>((static_cast<unsigned>(value) << 8) & 0xFFFF);
}

// Where an 8-bit channel sits in a pixel; false when the mask is not 8 contiguous bits.
bool byte_channel(unsigned long mask, int& shift) {
    if (mask == 0) return false;
    shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    return (mask >> shift) == 0xFF;
}

struct ChannelShifts {
    int red = 0, green = 0, blue = 0;
};

// The shifts of the screen's TrueColor channels when each is one byte wide. The server's
// rounding for narrower channels is its own affair, so those visuals keep asking it.
bool byte_channels(Display* display, int screen, ChannelShifts& shifts) {
    const Visual* visual = DefaultVisual(display, screen);
    if (visual == nullptr || visual->c_class != TrueColor) return false;
    return byte_channel(visual->red_mask, shifts.red) && byte_channel(visual->green_mask, shifts.green) &&
           byte_channel(visual->blue_mask, shifts.blue);
}

}  // namespace

bool colours_from_masks(Display* display, int screen) {
    ChannelShifts shifts;
    return byte_channels(display, screen, shifts);
}

bool caching_disabled() {
    static int state = -1;
    if (state < 0) {
        const char* value = std::getenv("MOSSKIT_NO_CACHE");
        state = value && (std::strcmp(value, "1") == 0 || std::strcmp(value, "on") == 0) ? 1 : 0;
    }
    return state == 1;
}

std::uint32_t alloc_colour(Display* display, int screen, int red, int green, int blue) {
    ChannelShifts shifts;
    if (byte_channels(display, screen, shifts)) {
        auto channel = [](int value, int shift) {
            return (static_cast<std::uint32_t>(value) & 0xFF) << shift;
        };
        return channel(red, shifts.red) | channel(green, shifts.green) | channel(blue, shifts.blue);
    }
    const bool caching = !caching_disabled();
    const ColourKey key{display, screen, pack(red, green, blue)};
    if (caching) {
        auto hit = colour_cache().find(key);
        if (hit != colour_cache().end()) return hit->second;
    }
    XColor colour{};
    colour.red = component(red);
    colour.green = component(green);
    colour.blue = component(blue);
    colour.flags = DoRed | DoGreen | DoBlue;
    // A full colormap answers with BadAlloc, which must not end the process.
    const XErrorTrap trap = begin_x_error_trap(display);
    const Status allocated = XAllocColor(display, DefaultColormap(display, screen), &colour);
    const bool failed = end_x_error_trap(trap) || !allocated;
    if (failed) return static_cast<std::uint32_t>(BlackPixel(display, screen));
    const auto pixel = static_cast<std::uint32_t>(colour.pixel);
    if (caching) colour_cache()[key] = pixel;
    return pixel;
}

std::uint32_t alloc_colour(Display* display, int screen, Rgb colour) {
    return alloc_colour(display, screen, colour.r, colour.g, colour.b);
}

std::size_t colour_cache_entries() { return colour_cache().size(); }

}  // namespace mosskit
