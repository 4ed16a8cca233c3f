// Colour pixels: from the visual's masks on TrueColor of any depth, else one XAllocColor round
// trip per distinct colour and screen.
#include "draw/colour_cache.hpp"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>

#include "shell/pixel_format.hpp"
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

// The screen's TrueColor format, whatever its channels' widths; nullptr on other visuals.
const PixelFormat* screen_format(Display* display, int screen) {
    return visual_pixel_format(DefaultVisual(display, screen));
}

}  // namespace

bool colours_from_masks(Display* display, int screen) { return screen_format(display, screen) != nullptr; }

bool caching_disabled() {
    static int state = -1;
    if (state < 0) {
        const char* value = std::getenv("MOSSKIT_NO_CACHE");
        state = value && (std::strcmp(value, "1") == 0 || std::strcmp(value, "on") == 0) ? 1 : 0;
    }
    return state == 1;
}

std::uint32_t alloc_colour(Display* display, int screen, int red, int green, int blue) {
    if (const PixelFormat* format = screen_format(display, screen))
        return pixel_of(*format, {red, green, blue});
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
