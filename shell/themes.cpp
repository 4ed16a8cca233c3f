// The theme table, lookup and listing, and the process-wide rounded-look settings.
#include "shell/themes.hpp"

#include <cstdlib>
#include <cstring>

namespace mosskit {
namespace {

// Holds the themes as constant rows and answers lookups, listings and colour queries from them.
// find_theme hands out a pointer into the table, set_current_theme keeps such a pointer, and
// theme_slot reads a colour through it; the rows live as long as the process, so nothing is copied
// or freed. apply_rounded_style is a separate step that fills the shared style from a theme. The
// colours of a row stand in ThemeSlot order, seven roles and then eleven palette entries, and a
// row given fewer than 18 would compile with black in the rest.
const Theme themes[] = {
    {"github-dark",
     "GitHub Dark",
     "GitHub Primer dark; most-installed VS Code color theme family.",
     1,
     {{13, 17, 23},
      {230, 237, 243},
      {22, 27, 34},
      {47, 129, 247},
      {31, 111, 235},
      {48, 54, 61},
      {139, 148, 158},
      {63, 185, 80},
      {210, 153, 34},
      {248, 81, 73},
      {47, 129, 247},
      {63, 185, 80},
      {210, 153, 34},
      {248, 81, 73},
      {188, 140, 255},
      {57, 197, 207},
      {219, 109, 40},
      {247, 120, 186}}},
    {"one-dark",
     "One Dark",
     "Atom One Dark blue-grey dark theme.",
     1,
     {{40, 44, 52},
      {171, 178, 191},
      {33, 37, 43},
      {97, 175, 239},
      {62, 68, 81},
      {75, 82, 99},
      {130, 137, 151},
      {152, 195, 121},
      {229, 192, 123},
      {224, 108, 117},
      {97, 175, 239},
      {152, 195, 121},
      {229, 192, 123},
      {224, 108, 117},
      {198, 120, 221},
      {86, 182, 194},
      {209, 154, 102},
      {171, 178, 191}}},
    {"dracula",
     "Dracula",
     "Dark purple-grey with candy-bright pink, purple, green and cyan.",
     1,
     {{40, 42, 54},
      {248, 248, 242},
      {52, 55, 70},
      {189, 147, 249},
      {68, 71, 90},
      {68, 71, 90},
      {98, 114, 164},
      {80, 250, 123},
      {241, 250, 140},
      {255, 85, 85},
      {189, 147, 249},
      {80, 250, 123},
      {241, 250, 140},
      {255, 85, 85},
      {255, 121, 198},
      {139, 233, 253},
      {255, 184, 108},
      {248, 248, 242}}},
    {"monokai",
     "Monokai",
     "Sublime-era olive-black with hot pink, lime and orange.",
     1,
     {{39, 40, 34},
      {248, 248, 242},
      {62, 61, 49},
      {102, 217, 239},
      {73, 72, 62},
      {117, 113, 94},
      {165, 159, 133},
      {166, 226, 46},
      {230, 219, 116},
      {249, 38, 114},
      {102, 217, 239},
      {166, 226, 46},
      {230, 219, 116},
      {249, 38, 114},
      {174, 129, 255},
      {161, 239, 228},
      {253, 151, 31},
      {248, 248, 242}}},
    {"tokyo-night",
     "Tokyo Night",
     "Deep blue-black city-night palette with neon blue and violet.",
     1,
     {{26, 27, 38},
      {192, 202, 245},
      {36, 40, 59},
      {122, 162, 247},
      {41, 46, 66},
      {59, 66, 97},
      {154, 165, 206},
      {158, 206, 106},
      {224, 175, 104},
      {247, 118, 142},
      {122, 162, 247},
      {158, 206, 106},
      {224, 175, 104},
      {247, 118, 142},
      {187, 154, 247},
      {125, 207, 255},
      {255, 158, 100},
      {115, 218, 202}}},
    {"catppuccin-mocha",
     "Catppuccin Mocha",
     "Soothing pastel dark flavour of Catppuccin.",
     1,
     {{30, 30, 46},
      {205, 214, 244},
      {49, 50, 68},
      {203, 166, 247},
      {69, 71, 90},
      {88, 91, 112},
      {166, 173, 200},
      {166, 227, 161},
      {249, 226, 175},
      {243, 139, 168},
      {137, 180, 250},
      {166, 227, 161},
      {249, 226, 175},
      {243, 139, 168},
      {203, 166, 247},
      {148, 226, 213},
      {250, 179, 135},
      {245, 194, 231}}},
    {"nord",
     "Nord",
     "Arctic north-bluish polar-night and frost palette.",
     1,
     {{46, 52, 64},
      {236, 239, 244},
      {59, 66, 82},
      {136, 192, 208},
      {67, 76, 94},
      {76, 86, 106},
      {216, 222, 233},
      {163, 190, 140},
      {235, 203, 139},
      {191, 97, 106},
      {136, 192, 208},
      {163, 190, 140},
      {235, 203, 139},
      {191, 97, 106},
      {180, 142, 173},
      {143, 188, 187},
      {208, 135, 112},
      {129, 161, 193}}},
    {"solarized-dark",
     "Solarized Dark",
     "CIELAB-designed low-contrast teal-on-navy classic.",
     1,
     {{0, 43, 54},
      {147, 161, 161},
      {7, 54, 66},
      {38, 139, 210},
      {7, 54, 66},
      {88, 110, 117},
      {131, 148, 150},
      {133, 153, 0},
      {181, 137, 0},
      {220, 50, 47},
      {38, 139, 210},
      {133, 153, 0},
      {181, 137, 0},
      {220, 50, 47},
      {108, 113, 196},
      {42, 161, 152},
      {203, 75, 22},
      {211, 54, 130}}},
    {"gruvbox-dark",
     "Gruvbox Dark",
     "Warm retro-groove browns, cream, mustard and orange.",
     1,
     {{40, 40, 40},
      {235, 219, 178},
      {60, 56, 54},
      {131, 165, 152},
      {80, 73, 69},
      {102, 92, 84},
      {189, 174, 147},
      {184, 187, 38},
      {250, 189, 47},
      {251, 73, 52},
      {131, 165, 152},
      {184, 187, 38},
      {250, 189, 47},
      {251, 73, 52},
      {211, 134, 155},
      {142, 192, 124},
      {254, 128, 25},
      {235, 219, 178}}},
    {"github-light",
     "GitHub Light",
     "GitHub Primer light; familiar white and blue-grey.",
     0,
     {{255, 255, 255},
      {31, 35, 40},
      {246, 248, 250},
      {9, 105, 218},
      {221, 244, 255},
      {208, 215, 222},
      {89, 99, 110},
      {26, 127, 55},
      {154, 103, 0},
      {207, 34, 46},
      {9, 105, 218},
      {26, 127, 55},
      {154, 103, 0},
      {207, 34, 46},
      {130, 80, 223},
      {27, 124, 131},
      {188, 76, 0},
      {191, 57, 137}}},
    {"catppuccin-latte",
     "Catppuccin Latte",
     "Pastel light flavour of Catppuccin.",
     0,
     {{239, 241, 245},
      {76, 79, 105},
      {230, 233, 239},
      {136, 57, 239},
      {204, 208, 218},
      {188, 192, 204},
      {92, 95, 119},
      {47, 138, 32},
      {223, 142, 29},
      {210, 15, 57},
      {30, 102, 245},
      {47, 138, 32},
      {223, 142, 29},
      {210, 15, 57},
      {136, 57, 239},
      {23, 146, 153},
      {254, 100, 11},
      {234, 118, 203}}},
    {"solarized-light",
     "Solarized Light",
     "Ink-on-cream Solarized counterpart sharing the accent set.",
     0,
     {{253, 246, 227},
      {88, 110, 117},
      {238, 232, 213},
      {38, 139, 210},
      {238, 232, 213},
      {147, 161, 161},
      {101, 123, 131},
      {107, 127, 0},
      {181, 137, 0},
      {220, 50, 47},
      {38, 139, 210},
      {107, 127, 0},
      {181, 137, 0},
      {220, 50, 47},
      {108, 113, 196},
      {42, 161, 152},
      {203, 75, 22},
      {211, 54, 130}}},
};

// "0" and "off" exactly; any other value, empty and upper case included, is not off.
bool rounded_env_off() {
    // An unset variable gives a null pointer, which must be ruled out before strcmp and counts as
    // not off. "OFF" and "" do not switch the look off either.
    const char* value = std::getenv("MOSSKIT_ROUNDED");
    return value && (std::strcmp(value, "0") == 0 || std::strcmp(value, "off") == 0);
}

// Set by the option parser before any widget exists; read by widget constructors.
const Theme* chosen_theme = nullptr;

}  // namespace

// A view of the array itself, its length taken from the array type, so a new row needs no count
// changed here.
std::span<const Theme> theme_table() { return themes; }

// Compares length and bytes, so "Nord" and "nor" both miss "nord", and an empty name finds
// nothing. Callers must handle nullptr for an unknown name.
const Theme* find_theme(std::string_view name) {
    // The loop variable has to be a reference: the address of a copy would dangle after the
    // return.
    for (const Theme& theme : themes) {
        if (name == theme.name) return &theme;
    }
    return nullptr;
}

void print_theme_list(std::FILE* out) {
    std::fputs("Available themes (--theme <name> or MOSSKIT_THEME=<name>):\n", out);
    for (const Theme& theme : themes) {
        // Names are padded to 20 columns so that the descriptions line up. The longest now has 16
        // characters; one beyond 20 would be printed whole and push its description to the right.
        std::fprintf(out, "  %-20s %s (%s)\n", theme.name, theme.description, theme.dark ? "dark" : "light");
    }
}

const Theme* current_theme() { return chosen_theme; }

// Keeps the pointer, not a copy, so a theme from outside the table must outlive its use; nullptr
// clears the choice. The rounded style is not touched, so a change of theme reaches it only
// through apply_rounded_style.
void set_current_theme(const Theme* theme) { chosen_theme = theme; }

// Both Solarized themes need the mixed colour. For solarized-dark, panel {7, 54, 66} and accent
// {38, 139, 210} give (21 + 38 + 2) / 4 = 15, (162 + 139 + 2) / 4 = 75 and (198 + 210 + 2) / 4 =
// 102.
Rgb selection_colour(const Theme& theme) {
    const Rgb& panel = theme.colours[static_cast<int>(ThemeSlot::panel)];
    const Rgb& accent = theme.colours[static_cast<int>(ThemeSlot::accent)];
    const Rgb& selection = theme.colours[static_cast<int>(ThemeSlot::selection)];
    // One differing channel is enough to keep the theme's own colour; only an exact match with the
    // panel is replaced.
    if (selection.r != panel.r || selection.g != panel.g || selection.b != panel.b) return selection;
    // panel + (accent - panel) / 4 = (3 panel + accent) / 4: never negative, so + 2 before the
    // division rounds a half away from zero.
    auto quarter = [](int p, int a) { return (3 * p + a + 2) / 4; };
    // The weights add up to 4, so each channel stays between the panel's and the accent's and
    // cannot leave 0 to 255: at the top, (765 + 255 + 2) / 4 is still 255.
    return {quarter(panel.r, accent.r), quarter(panel.g, accent.g), quarter(panel.b, accent.b)};
}

std::optional<Rgb> theme_slot(const Theme* theme, ThemeSlot slot) {
    if (!theme) return std::nullopt;
    // The selection is diverted here so that callers get the adjusted colour; reading `colours`
    // directly would return the raw slot, which may equal the panel.
    if (slot == ThemeSlot::selection) return selection_colour(*theme);
    // The index is not checked, so the slot must be within 0 to 17. Palette entries after the
    // first have no enumerator and are reached by casting: static_cast<ThemeSlot>(9) reads the
    // third one.
    return theme->colours[static_cast<int>(slot)];
}

// Takes what theme_slot returns, so a widget can name its own default in one expression and get it
// whenever no theme is chosen.
Rgb theme_colour_or(std::optional<Rgb> slot, Rgb fallback) { return slot.value_or(fallback); }

// Built on the first call with the initialisers of RoundedStyle, then shared. Callers that want to
// change a setting must hold the reference, since changes to a copy stay in the copy.
RoundedStyle& rounded_style() {
    static RoundedStyle style;
    return style;
}

void apply_rounded_style(const Theme* theme) {
    // Returning here leaves the style as it was, including a look that an earlier call switched
    // on.
    if (!theme || rounded_env_off()) return;
    RoundedStyle& style = rounded_style();
    // Starts again from the initial values so that nothing from an earlier theme remains.
    // Adjustments to radii or shadow must therefore come after this call.
    style = RoundedStyle{};
    style.rounded = true;
    // Light themes get the fainter shadow: github-light ends with 0.18, github-dark with 0.45.
    style.shadow_alpha = theme->dark ? 0.45 : 0.18;
    style.base_colour = theme->colours[static_cast<int>(ThemeSlot::background)];
}

// Setting the variable to "off" later hides the look without clearing the style, and unsetting it
// brings the look back. If it was already off during apply_rounded_style, `rounded` was not set by
// that call, and unsetting it alone does not switch the look on.
bool rounded_active() { return rounded_style().rounded && !rounded_env_off(); }

}  // namespace mosskit
