// Named drawing styles with their colours and core X font, plus cached font loading and
// text measurement.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/rgb.hpp"

namespace mosskit {

// Slots: fill (0), alternate fill (1, a pressed button), outline (2), text (3).
struct Style {
    std::uint32_t fill_pixel = 0;
    std::uint32_t alt_fill_pixel = 0;
    std::uint32_t outline_pixel = 0;
    std::uint32_t text_pixel = 0;
    Rgb fill_rgb{};
    Rgb alt_fill_rgb{};
    Rgb outline_rgb{};
    Rgb text_rgb{};
    bool has_rgb = false;
    int radius = 0;               // corner radius of the plain-Xlib look
    unsigned int line_width = 1;  // outline width of the plain-Xlib look
    XFontStruct* font = nullptr;  // owned by the font cache, never freed by a style
    std::string name;
};

struct StyleList {
    std::vector<Style> styles;  // in order of registration
    Display* display = nullptr;
    Window window = 0;
    int screen = 0;
    GC gc = nullptr;
    int current = 0;  // style used when a name is not found
};

// Allocates the four colours and loads the font, falling back to "fixed" and then
// "helvetica". When no font loads it prints the failure to stdout and adds nothing.
// A name already registered keeps its earlier style.
void add_style(StyleList& list, const std::string& name, Rgb fill, Rgb alt_fill, Rgb outline, Rgb text,
               int radius, int line_width, const std::string& font_name);

// A copy of the named style; an empty or unknown name gives the current style (resetting
// an out-of-range `current` to 0), and an empty list gives a blank style.
Style find_style(StyleList& list, const std::string& name);

// Cached XLoadQueryFont; none for an empty name or a font the server does not have.
XFontStruct* load_font(Display* display, const std::string& name);

// Cached XTextWidth; 8 pixels per byte without a font.
int text_width(const XFontStruct* font, std::string_view text);

// The text, or its longest prefix followed by "..." that fits in max_width pixels.
std::string fit_text(const Style& style, const std::string& text, int max_width);

// Ascent plus descent of the style's font, 0 without a font.
int font_height(const Style& style);

// Number of widths currently remembered (for diagnostics and tests).
std::size_t text_width_cache_entries();

// Bytes of text given to text_width so far, remembered or not: the work of measuring, for
// tests that bound what a paint or a hit test may cost.
std::size_t text_width_bytes_asked();

}  // namespace mosskit
