// The toolkit's fixed table of colour themes and the settings of the rounded,
// anti-aliased look that a chosen theme switches on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

#include "shell/rgb.hpp"

namespace mosskit {

// Slot numbers of a theme's colours; consumers pick a role, never a raw index.
enum class ThemeSlot : int {
    background = 0,
    text = 1,
    panel = 2,
    accent = 3,
    selection = 4,
    border = 5,
    muted = 6,
    palette = 7,  // first of the eleven palette colours, 7 to 17
};

inline constexpr int theme_colour_count = 18;

// One constant row of the theme table.
struct Theme {
    const char* name;          // lookup key, lower case with dashes
    const char* display_name;  // human-readable, shown nowhere
    const char* description;   // one line, shown in the theme list
    std::uint8_t dark;         // 1 dark, 0 light
    Rgb colours[theme_colour_count];
};

// The twelve themes in table order (the order of the list and of lookup).
std::span<const Theme> theme_table();

// First row whose name equals `name` byte for byte, or nullptr.
const Theme* find_theme(std::string_view name);

// Writes the header line and one line per theme.
void print_theme_list(std::FILE* out);

// The toolkit-wide chosen theme, nullptr when none. The option parser sets it once;
// set_current_theme is the only way to change it.
const Theme* current_theme();
void set_current_theme(const Theme* theme);

// The colour `theme` shows for the selection: its selection slot, or, where that equals the
// panel (a selected row would look like every other), the panel a quarter of the way toward
// the accent, each channel rounded half away from zero.
Rgb selection_colour(const Theme& theme);

// The colour `theme` shows in `slot` (the selection as selection_colour gives it), or none
// when there is no theme.
std::optional<Rgb> theme_slot(const Theme* theme, ThemeSlot slot);

// The slot's colour when given, otherwise `fallback`.
Rgb theme_colour_or(std::optional<Rgb> slot, Rgb fallback);

// Process-wide settings of the rounded look, start-up values as initialisers.
struct RoundedStyle {
    bool rounded = false;
    double large_radius_factor = 1.1;
    double small_radius_factor = 0.5;
    double text_inset_factor = 0.9;
    int base_radius = 16;
    int border_width = 1;
    int shadow_offset = 6;
    int shadow_blur = 16;
    double shadow_alpha = 0.45;
    double highlight = 0.07;
    double shade = 0.05;
    Rgb base_colour = {13, 17, 23};
};

RoundedStyle& rounded_style();

// Switches the rounded look on for `theme` unless MOSSKIT_ROUNDED is "0" or "off";
// nothing changes for nullptr.
void apply_rounded_style(const Theme* theme);

// The look is on and MOSSKIT_ROUNDED (read again on every call) does not say off.
bool rounded_active();

}  // namespace mosskit
