// Rows of text cells shown as an icon grid, a small or large icon list, or a report with a
// column header; one selected row, chosen with the pointer or the arrow keys.
#pragma once

#include <string>
#include <vector>

#include "shell/rgb.hpp"
#include "widgets/widget.hpp"

namespace mosskit {

// View styles, stored as an int in ListView::view_style; other values behave like List.
struct ViewStyle {
    enum : int { Icons = 0, List = 1, LargeList = 2, Report = 3 };
};

struct Column {
    std::string name;
    int width = 0;  // pixels
};

struct ListView {
    Widget base;
    int view_style = ViewStyle::Report;
    std::vector<Column> columns;                 // report header, in display order
    std::vector<std::vector<std::string>> rows;  // cell c belongs to column c; cell 0 is the caption
    int selected = 0;
    int top_row = 0;  // first row drawn by the list and report styles
    int header_height = 20;
    int row_height = 18;  // report rows
    Rgb background_rgb{255, 255, 255};
    Rgb selection_rgb{180, 205, 240};
    Rgb grid_rgb{215, 215, 215};
    Rgb disabled_rgb{140, 140, 140};
    Callback on_select;
};

// kind "TListView", text "TListView", theme colours, and a six-row demonstration table.
void init_list_view(ListView& list, Display* display, int screen, Window window, GC gc, StyleList* styles,
                    int x, int y, int width, int height);

void add_column(ListView& list, const std::string& name, int width);

// The text when it fits in limit pixels, else its longest prefix that fits followed by "..".
std::string shorten_to(const XFontStruct* font, const std::string& text, int limit);

// Icons per line in the icon style, at least 1.
int icon_columns(const ListView& list);

void paint(const ListView& list);

// Button 1 inside selects the row under the pointer; every accepted press is consumed.
bool press(ListView& list, int x, int y, int pointer_button);
// Left/Up and Right/Down move the selection (Up/Down by a line of icons in the icon style).
bool key(ListView& list, KeySym keysym);
// Scrolls top_row so the selected row is drawn (list and report styles only).
void ensure_visible(ListView& list);

// Scrolls top_row back as far as the rows fill the visible slots, to 0 at the least: after
// the rows are replaced by fewer, none hides above an empty space.
void clamp_top_row(ListView& list);

}  // namespace mosskit
