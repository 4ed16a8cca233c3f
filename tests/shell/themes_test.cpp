// The theme table, its lookup and listing, colour fallbacks and the rounded-look switch.
#include "shell/themes.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace mosskit;

namespace {

// An empty optional removes the variable, while an empty string sets it to nothing; the tests
// treat the two as separate cases.
void set_rounded_env(const std::optional<std::string>& value) {
    if (value) {
        setenv("MOSSKIT_ROUNDED", value->c_str(), 1);
    } else {
        unsetenv("MOSSKIT_ROUNDED");
    }
}

// Captures the listing through a memory stream. The buffer and size are final once the stream is
// closed, so the copy comes after fclose, and the buffer is the caller's to free.
std::string theme_list_text() {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    print_theme_list(out);
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

// A newline at the end of the text adds no empty last line, so a header and twelve themes give 13
// lines. Empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool same(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

}  // namespace

TEST(ThemeTable, HoldsTwelveRowsInListOrderWithTheirKind) {
    // The second value is the dark flag: nine dark themes come first, then three light ones. The
    // order matters, as rows are compared by index and other tests count on the same positions.
    const std::vector<std::pair<std::string, int>> expected = {
        {"github-dark", 1},  {"one-dark", 1},         {"dracula", 1},
        {"monokai", 1},      {"tokyo-night", 1},      {"catppuccin-mocha", 1},
        {"nord", 1},         {"solarized-dark", 1},   {"gruvbox-dark", 1},
        {"github-light", 0}, {"catppuccin-latte", 0}, {"solarized-light", 0}};
    // Fatal on a mismatch, because the loop indexes the table by the size of the expected list.
    ASSERT_EQ(theme_table().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(theme_table()[i].name, expected[i].first);
        EXPECT_EQ(theme_table()[i].dark, expected[i].second) << expected[i].first;
        for (const Rgb& c : theme_table()[i].colours) {
            EXPECT_TRUE(c.r >= 0 && c.r <= 255 && c.g >= 0 && c.g <= 255 && c.b >= 0 && c.b <= 255);
        }
    }
}

TEST(ThemeTable, RolesReadTheirSlots) {
    const Theme* nord = find_theme("nord");
    ASSERT_NE(nord, nullptr);
    struct Case {
        ThemeSlot slot;
        Rgb colour;
    };
    const Case cases[] = {
        {ThemeSlot::background, {0x2e, 0x34, 0x40}}, {ThemeSlot::text, {0xec, 0xef, 0xf4}},
        {ThemeSlot::panel, {0x3b, 0x42, 0x52}},      {ThemeSlot::accent, {0x88, 0xc0, 0xd0}},
        {ThemeSlot::selection, {0x43, 0x4c, 0x5e}},  {ThemeSlot::border, {0x4c, 0x56, 0x6a}},
        {ThemeSlot::muted, {0xd8, 0xde, 0xe9}},      {ThemeSlot::palette, {0xa3, 0xbe, 0x8c}}};
    for (const Case& c : cases) {
        // The fallback {1, 2, 3} equals none of the expected colours, so a slot that gave no
        // colour fails instead of passing by chance.
        EXPECT_TRUE(same(theme_colour_or(theme_slot(nord, c.slot), {1, 2, 3}), c.colour))
            << static_cast<int>(c.slot);
    }
    EXPECT_TRUE(same(nord->colours[17], {0x81, 0xa1, 0xc1}));
}

// Splits 0xRRGGBB into channels: 0x0f4b66 gives {15, 75, 102}. Red is not masked, so values must
// stay within 24 bits.
Rgb hex(unsigned v) {
    return {static_cast<int>(v >> 16), static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff)};
}

// A selection equal to the panel would hide the selected row; such a theme shows the panel a
// quarter of the way toward its accent, while its table row keeps the colour as written.
TEST(ThemeSlot, SelectionStandsApartFromThePanelInEveryTheme) {
    struct Case {
        const char* name;
        unsigned written, shown;
    };
    // Written and shown differ in the two solarized rows, where the selection equals the panel. In
    // solarized-dark the red channel moves from 0x07 to 0x0f, that is from 7 to 15.
    const Case cases[] = {{"github-dark", 0x1f6feb, 0x1f6feb},
                          {"one-dark", 0x3e4451, 0x3e4451},
                          {"dracula", 0x44475a, 0x44475a},
                          {"monokai", 0x49483e, 0x49483e},
                          {"tokyo-night", 0x292e42, 0x292e42},
                          {"catppuccin-mocha", 0x45475a, 0x45475a},
                          {"nord", 0x434c5e, 0x434c5e},
                          {"solarized-dark", 0x073642, 0x0f4b66},
                          {"gruvbox-dark", 0x504945, 0x504945},
                          {"github-light", 0xddf4ff, 0xddf4ff},
                          {"catppuccin-latte", 0xccd0da, 0xccd0da},
                          {"solarized-light", 0xeee8d5, 0xbcd1d4}};
    // A theme added to the table without a row here fails, so a new one can't skip the check
    // against its panel.
    ASSERT_EQ(std::size(cases), theme_table().size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Theme* theme = find_theme(c.name);
        ASSERT_NE(theme, nullptr);
        // The raw table entry must stay as written; the derived colour appears through
        // selection_colour and theme_slot, which have to agree.
        EXPECT_TRUE(same(theme->colours[static_cast<int>(ThemeSlot::selection)], hex(c.written)));
        EXPECT_TRUE(same(selection_colour(*theme), hex(c.shown)));
        EXPECT_TRUE(same(theme_colour_or(theme_slot(theme, ThemeSlot::selection), {1, 2, 3}), hex(c.shown)));
        EXPECT_FALSE(same(theme_colour_or(theme_slot(theme, ThemeSlot::selection), {1, 2, 3}),
                          theme->colours[static_cast<int>(ThemeSlot::panel)]));
        // Only the selection is derived; every other slot reads as written.
        for (int slot = 0; slot < theme_colour_count; ++slot) {
            if (slot == static_cast<int>(ThemeSlot::selection)) continue;
            EXPECT_TRUE(same(theme_colour_or(theme_slot(theme, static_cast<ThemeSlot>(slot)), {1, 2, 3}),
                             theme->colours[slot]))
                << slot;
        }
    }
}

// Each channel of (0, 1, 10) a quarter toward (2, 255, 0) lands on a half: 0.5, 64.5, 7.5.
TEST(ThemeSlot, DerivedSelectionRoundsHalvesAwayFromZero) {
    // Works on a copy, so the shared theme table keeps its colours for the other tests.
    Theme theme = theme_table()[0];
    theme.colours[static_cast<int>(ThemeSlot::panel)] = {0, 1, 10};
    // Equal to the panel, which is what makes selection_colour derive a colour instead of
    // returning this one.
    theme.colours[static_cast<int>(ThemeSlot::selection)] = {0, 1, 10};
    theme.colours[static_cast<int>(ThemeSlot::accent)] = {2, 255, 0};
    // The halves tell the rounding rules apart: truncation would give {0, 64, 7} and rounding
    // halves to even {0, 64, 8}, where {1, 65, 8} is expected.
    EXPECT_TRUE(same(selection_colour(theme), {1, 65, 8}));
    theme.colours[static_cast<int>(ThemeSlot::accent)] = {0, 1, 10};  // nothing to move toward
    // With the accent equal to the panel the step is zero, so the selection stays the same as the
    // panel.
    EXPECT_TRUE(same(selection_colour(theme), {0, 1, 10}));
}

TEST(FindTheme, MatchesExactNamesOnly) {
    struct Case {
        std::string name;
        int row;  // -1: none
    };
    // Another case, a space on either side, a trailing newline or a mere prefix each count as a
    // different name, and so does the empty string.
    const Case cases[] = {{"github-dark", 0},   {"GitHub-Dark", -1},     {"GITHUB-DARK", -1},
                          {" nord", -1},        {"nord ", -1},           {"", -1},
                          {"nord", 6},          {"solarized-light", 11}, {"github", -1},
                          {"github-dark\n", -1}};
    for (const Case& c : cases) {
        const Theme* found = find_theme(c.name);
        if (c.row < 0) {
            EXPECT_EQ(found, nullptr) << "'" << c.name << "'";
        } else {
            // Compares addresses: the lookup must return the table's own row and not a copy, so
            // theme_table() has to hand out the same storage on each call.
            EXPECT_EQ(found, &theme_table()[c.row]) << c.name;
        }
    }
}

TEST(ThemeList, HeaderThenOnePaddedLinePerTheme) {
    std::vector<std::string> lines = split_lines(theme_list_text());
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "Available themes (--theme <name> or MOSSKIT_THEME=<name>):");
    EXPECT_EQ(lines[1],
              "  github-dark          GitHub Primer dark; most-installed VS Code color theme family. (dark)");
    EXPECT_EQ(lines[6], "  catppuccin-mocha     Soothing pastel dark flavour of Catppuccin. (dark)");
    EXPECT_EQ(lines[10], "  github-light         GitHub Primer light; familiar white and blue-grey. (light)");
    for (size_t i = 1; i < lines.size(); ++i) {
        // Two spaces of indent, the name padded to 20 and one space make 23 characters; "nord"
        // gets 16 spaces of padding. Line i shows row i - 1 because of the header. The padding is
        // an unsigned subtraction, so a name must not exceed 20 characters; the longest has 16.
        EXPECT_EQ(lines[i].substr(0, 2 + 20 + 1),
                  "  " +
                      std::string(theme_table()[i - 1].name)
                          .append(20 - std::string(theme_table()[i - 1].name).size(), ' ') +
                      " ");
    }
}

TEST(ThemeColourOr, FallsBackWithoutATheme) {
    const Rgb fallback = {225, 225, 225};
    for (int slot = 0; slot < theme_colour_count; ++slot) {
        // Without a theme each slot is empty, not some default colour, which leaves the choice of
        // fallback to the caller.
        EXPECT_FALSE(theme_slot(nullptr, static_cast<ThemeSlot>(slot)).has_value());
    }
    EXPECT_TRUE(same(theme_colour_or(std::nullopt, fallback), fallback));
    const Theme* light = find_theme("github-light");
    // With a theme the slot's own colour wins over the fallback.
    EXPECT_TRUE(same(theme_colour_or(theme_slot(light, ThemeSlot::panel), fallback), {0xf6, 0xf8, 0xfa}));
}

TEST(ApplyRoundedStyle, ThemeAndEnvironmentDecideTheLook) {
    struct Case {
        const char* theme;  // nullptr: none chosen
        std::optional<std::string> env;
        bool rounded;
        double shadow_alpha;
        // The theme's background when the rounded look is on, otherwise the colour the style
        // started with.
        Rgb base_colour;
    };
    // Must equal the base colour of a default RoundedStyle. It is also github-dark's background,
    // so the nord rows are the ones that show whether a dark theme's colour was taken over.
    const Rgb start_base = {13, 17, 23};
    // Exactly "off" and "0" switch the look off; "OFF", "00" and an empty value do not. The
    // variable can't switch it on either: without a theme, "1" still gives square corners. Light
    // themes get the weaker shadow of 0.18.
    const Case cases[] = {
        {nullptr, std::nullopt, false, 0.45, start_base},
        {nullptr, "1", false, 0.45, start_base},
        {"github-light", std::nullopt, true, 0.18, {255, 255, 255}},
        {"github-dark", std::nullopt, true, 0.45, {13, 17, 23}},
        {"nord", "off", false, 0.45, start_base},
        {"nord", "0", false, 0.45, start_base},
        {"nord", "OFF", true, 0.45, {0x2e, 0x34, 0x40}},
        {"nord", "00", true, 0.45, {0x2e, 0x34, 0x40}},
        {"solarized-light", "", true, 0.18, {0xfd, 0xf6, 0xe3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.theme ? c.theme : "(none)") +
                     " MOSSKIT_ROUNDED=" + c.env.value_or("(unset)"));
        // The style is shared by the whole process, and a call that leaves the look off keeps the
        // old base colour, so each case starts from the defaults or it would see the previous
        // theme's.
        rounded_style() = RoundedStyle{};
        set_rounded_env(c.env);
        apply_rounded_style(c.theme ? find_theme(c.theme) : nullptr);
        const RoundedStyle& style = rounded_style();
        EXPECT_EQ(style.rounded, c.rounded);
        EXPECT_EQ(style.shadow_alpha, c.shadow_alpha);
        EXPECT_TRUE(same(style.base_colour, c.base_colour));
    }
    // Variable and style outlive the test, so both are put back for whichever test runs next in
    // this process.
    unsetenv("MOSSKIT_ROUNDED");
    rounded_style() = RoundedStyle{};
}

TEST(ApplyRoundedStyle, RewritesTheFixedSettings) {
    unsetenv("MOSSKIT_ROUNDED");
    rounded_style() = RoundedStyle{};
    // Two fields start from wrong values, so 16 and 0.07 below show that the call writes them and
    // does not rely on the defaults.
    rounded_style().base_radius = 3;
    rounded_style().highlight = 0.5;
    apply_rounded_style(find_theme("dracula"));
    const RoundedStyle& style = rounded_style();
    EXPECT_EQ(style.large_radius_factor, 1.1);
    EXPECT_EQ(style.small_radius_factor, 0.5);
    EXPECT_EQ(style.text_inset_factor, 0.9);
    EXPECT_EQ(style.base_radius, 16);
    EXPECT_EQ(style.border_width, 1);
    EXPECT_EQ(style.shadow_offset, 6);
    EXPECT_EQ(style.shadow_blur, 16);
    EXPECT_EQ(style.highlight, 0.07);
    EXPECT_EQ(style.shade, 0.05);
    rounded_style() = RoundedStyle{};
}

TEST(RoundedActive, ReadsTheEnvironmentOnEveryCall) {
    struct Case {
        bool rounded;
        std::optional<std::string> env;
        bool active;
    };
    // The look is active when the flag is set and the variable is neither "off" nor "0"; "on"
    // can't override a cleared flag. The first two rows differ in the variable alone, so a value
    // remembered from the first call would fail the second.
    const Case cases[] = {
        {true, std::nullopt, true}, {true, "off", false}, {true, "0", false}, {true, "OFF", true},
        {true, "", true},           {true, "on", true},   {true, "1", true},  {false, std::nullopt, false},
        {false, "on", false}};
    for (const Case& c : cases) {
        // Sets the flag directly, without apply_rounded_style, so the result depends on the flag
        // and the environment and not on a theme.
        rounded_style().rounded = c.rounded;
        set_rounded_env(c.env);
        EXPECT_EQ(rounded_active(), c.active) << c.rounded << " " << c.env.value_or("(unset)");
    }
    unsetenv("MOSSKIT_ROUNDED");
    rounded_style() = RoundedStyle{};
}
