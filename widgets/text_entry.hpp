// A single-line text field with caret, drag selection, horizontal scrolling, masking,
// digit-only and case-forcing input and a length limit. Text is edited in bytes.
#pragma once

#include <string>

#include "shell/rgb.hpp"
#include "widgets/widget.hpp"

namespace mosskit {

// Where a text narrower than the entry sits.
enum class TextAlignment : int { Left = 0, Centre = 1, Right = 2 };

// What typed and set letters become.
enum class CaseMode : int { AsTyped = 0, Upper = 1, Lower = 2 };

struct TextEntry {
    Widget base;  // kind "GtkEntry"; text holds the contents
    std::string placeholder;
    int caret = 0;       // 0 .. length
    int anchor = 0;      // other end of the selection; none when equal to caret
    int scroll = 0;      // pixels the text is shifted left
    int max_length = 0;  // 0: no limit
    bool editable = true;
    bool password = false;
    bool reveal = false;
    TextAlignment alignment = TextAlignment::Left;
    CaseMode case_mode = CaseMode::AsTyped;
    bool digits_only = false;
    bool hide_selection = false;
    bool select_all_on_press = false;
    bool drag_selecting = false;
    bool caret_shown = true;
    Rgb background_rgb{255, 255, 255};
    Rgb disabled_background_rgb{235, 235, 235};
    Rgb focus_rgb{60, 120, 200};
    Rgb selection_rgb{180, 205, 245};
    Rgb placeholder_rgb{150, 150, 150};
    Rgb disabled_text_rgb{140, 140, 140};
    Rgb caret_rgb{20, 20, 20};
    Callback on_change;
    Callback on_enter;
};

// Fills every field with its initial value: the leading part (kind "GtkEntry"), the text
// and placeholder as given, caret and anchor at the end, colours from the theme's slots
// when a theme is chosen.
void init_text_entry(TextEntry& entry, Display* display, int screen, Window window, GC gc, StyleList* styles,
                     int x, int y, int width, int height, const std::string& text,
                     const std::string& placeholder);

void paint(const TextEntry& entry);

bool press(TextEntry& entry, int x, int y, int pointer_button);
// Moves the caret while drag-selecting; true when the caret, the anchor or the scroll moved.
bool drag_to(TextEntry& entry, int x);
bool end_drag(TextEntry& entry);

// typed: what the key produced (at most 31 characters), or nullptr.
bool key(TextEntry& entry, KeySym keysym, const char* typed);

// Replaces the contents through the input filters; does not call on_change.
void set_text(TextEntry& entry, const std::string& text);

void ensure_caret_visible(TextEntry& entry);
int text_x(const TextEntry& entry);
int prefix_width(const TextEntry& entry, int n);
int nearest_position(const TextEntry& entry, int x);

}  // namespace mosskit
