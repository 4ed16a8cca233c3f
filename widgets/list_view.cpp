// List view widget: the four view styles, pointer and arrow-key selection, scrolling.
#include "widgets/list_view.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>

#include "draw/boxes.hpp"
#include "draw/styles.hpp"
#include "shell/themes.hpp"

namespace mosskit {

namespace {

// Cells start 4 pixels in from the corner, and the selection in paint_icons is 74 by 62, so
// neighbours stay 4 pixels apart. Painting and hit_row share this pitch.
constexpr int icon_cell_width = 78;
constexpr int icon_cell_height = 66;

// Row pitch of the two list styles (and of unknown styles, drawn as List).
int list_pitch(int view_style) { return view_style == ViewStyle::LargeList ? 30 : 20; }

// Rows that fit below the header (report) or in the widget (list styles), from top_row on.
int visible_rows(const ListView& list) {
    const Widget& b = list.base;
    if (list.view_style == ViewStyle::Report) {
        if (list.row_height <= 0) return 0;  // an unset pitch would divide by zero
        // Only whole rows count: a height of 200 with a header of 24 and rows of 20 gives 172 / 20
        // = 8. A very low widget can give 0 or less, which the painters test before drawing.
        return (b.y1 - b.y0 - list.header_height - 4) / list.row_height;
    }
    return (b.y1 - b.y0 - 4) / list_pitch(list.view_style);
}

// Top of the icon cell of row i.
int icon_cell_y(const ListView& list, int i) {
    // The integer division gives the line of icons; icon_columns is at least 1, so it cannot
    // divide by zero.
    return list.base.y0 + (i / icon_columns(list)) * icon_cell_height + 4;
}

// Whether paint draws this row: from top_row on as far as they fit, or the icons whose
// cells fit above the bottom edge.
bool row_drawn(const ListView& list, int index) {
    // hit_row may return -1 or an index past the last row; both are turned away here, before press
    // stores the index.
    if (index < 0 || index >= static_cast<int>(list.rows.size())) return false;
    if (list.view_style == ViewStyle::Icons)
        return icon_cell_y(list, index) + icon_cell_height <= list.base.y1;
    return list.top_row >= 0 && index >= list.top_row && index < list.top_row + visible_rows(list);
}

void paint_icons(const ListView& list, const Style& style, const Style& text_style, unsigned long selection) {
    const Widget& b = list.base;
    int cols = icon_columns(list);
    const XFontStruct* font = text_style.font;
    for (int i = 0; i < static_cast<int>(list.rows.size()); ++i) {
        int cx = b.x0 + (i % cols) * icon_cell_width + 4;
        int cy = icon_cell_y(list, i);
        // Later icons lie on the same line or lower, so once one does not fit none after it can.
        if (!row_drawn(list, i)) break;
        if (i == list.selected) fill_rectangle(list.base, selection, cx, cy, 74, 62);
        draw_box(b.display, b.window, b.gc, style, cx + 20, cy + 3, cx + 54, cy + 37);
        // A row without cells still gets its box but has no caption; reading its first cell would
        // run past the end.
        if (list.rows[i].empty()) continue;
        std::string caption = shorten_to(font, list.rows[i][0], 68);
        int dx = 74 - text_width(font, caption);
        // Plain division rounds towards zero, which would shift a caption that is too wide: for dx
        // = -3 it gives -1, while (dx - 1) / 2 gives -2.
        int x = cx + (dx >= 0 ? dx / 2 : (dx - 1) / 2);  // rounded down, also when too wide
        // Centres the text in the 22 pixels under the box. Ascent 10 and descent 2 give an offset
        // of 15, so the letters fill 5 to 17 of the 22.
        int baseline = cy + 40 + (22 + font_ascent(font) - font_descent(font)) / 2;
        draw_text(b, font, text_style.text_pixel, x, baseline, caption);
    }
}

void paint_header(const ListView& list, const Style& style, const Style& text_style) {
    const Widget& b = list.base;
    const XFontStruct* font = text_style.font;
    // paint_report_cells starts at the same x and adds the same widths, which keeps the headings
    // above their cells.
    int x = b.x0 + 2;
    int baseline = b.y0 + 1 + (list.header_height + font_ascent(font) - font_descent(font) - 1) / 2;
    for (const Column& c : list.columns) {
        draw_box(b.display, b.window, b.gc, style, x, b.y0 + 1, x + c.width, b.y0 + list.header_height);
        draw_text(b, font, text_style.text_pixel, x + 5, baseline, c.name);
        x += c.width;
    }
}

void paint_report_cells(const ListView& list, const Style& text_style, const std::vector<std::string>& row,
                        int ry) {
    const Widget& b = list.base;
    const XFontStruct* font = text_style.font;
    int baseline = ry + (list.row_height + font_ascent(font) - font_descent(font)) / 2;
    int x = b.x0 + 2;
    // Rows may have fewer or more cells than there are columns; the shorter count keeps both
    // lookups in range.
    std::size_t cells = std::min(row.size(), list.columns.size());
    for (std::size_t c = 0; c < cells; ++c) {
        // Leaves 5 pixels before the text and 3 after it. A column with 7 or less remaining shows
        // no text, but x still advances by its width, so the following columns keep their places.
        int avail = list.columns[c].width - 8;
        if (avail > 7)
            draw_text(b, font, text_style.text_pixel, x + 5, baseline, shorten_to(font, row[c], avail));
        x += list.columns[c].width;
    }
}

void paint_report(const ListView& list, const Style& style, const Style& text_style, unsigned long selection,
                  unsigned long grid) {
    const Widget& b = list.base;
    // Comes before the row checks, so the header appears even when no row fits below it.
    paint_header(list, style, text_style);
    int visible = visible_rows(list);
    if (visible <= 0 || list.top_row < 0) return;
    for (int k = 0; k < visible; ++k) {
        int n = list.top_row + k;
        if (n >= static_cast<int>(list.rows.size())) break;
        int ry = b.y0 + list.header_height + k * list.row_height + 2;
        if (n == list.selected)
            fill_rectangle(list.base, selection, b.x0 + 2, ry, b.x1 - b.x0 - 4, list.row_height);
        // This line lies on the first pixel row of the next entry, so the fill of a selected next
        // row covers it.
        draw_line(b, grid, b.x0 + 2, ry + list.row_height, b.x1 - 2, ry + list.row_height);
        paint_report_cells(list, text_style, list.rows[n], ry);
    }
}

void paint_list(const ListView& list, const Style& style, const Style& text_style, unsigned long selection) {
    const Widget& b = list.base;
    const XFontStruct* font = text_style.font;
    int h = list_pitch(list.view_style);
    int s = list.view_style == ViewStyle::LargeList ? 22 : 14;
    int visible = visible_rows(list);
    if (visible <= 0 || list.top_row < 0) return;
    for (int k = 0; k < visible; ++k) {
        int n = list.top_row + k;
        if (n >= static_cast<int>(list.rows.size())) break;
        int ry = b.y0 + 2 + k * h;
        if (n == list.selected) fill_rectangle(list.base, selection, b.x0 + 2, ry, b.x1 - b.x0 - 4, h);
        // Centres the icon in the row: a pitch of 20 and a size of 14 leave 3 pixels above and
        // below.
        int iy = ry + (h - s) / 2;
        draw_box(b.display, b.window, b.gc, style, b.x0 + 6, iy, b.x0 + 6 + s, iy + s);
        if (list.rows[n].empty()) continue;
        int baseline = ry + (h + font_ascent(font) - font_descent(font)) / 2;
        draw_text(b, font, text_style.text_pixel, b.x0 + s + 12, baseline, list.rows[n][0]);
    }
}

// Row index under the pointer, or -1 where there is none (header, left of the icons).
int hit_row(const ListView& list, int x, int y) {
    const Widget& b = list.base;
    if (list.view_style == ViewStyle::Report) {
        if (y < b.y0 + list.header_height || list.row_height <= 0) return -1;
        // Takes away the same offset of 2 that paint_report adds. The result may lie beyond the
        // rows, since only press checks it, through row_drawn.
        return (y - b.y0 - list.header_height - 2) / list.row_height + list.top_row;
    }
    if (list.view_style == ViewStyle::Icons) {
        int cols = icon_columns(list);
        int col = (x - b.x0 - 4) / icon_cell_width;
        // Without this test the space right of the last column would select from the next line:
        // with 3 columns, column 3 of the first line would become index 3.
        if (col >= cols) return -1;
        return col + ((y - b.y0 - 4) / icon_cell_height) * cols;
    }
    return (y - b.y0 - 2) / list_pitch(list.view_style) + list.top_row;
}

void add_demo_rows(ListView& list) {
    add_column(list, "Name", 130);
    add_column(list, "Size", 70);
    add_column(list, "Type", 110);
    list.rows = {
        {"alpha.txt", "12 KB", "Text file"}, {"beta.png", "340 KB", "PNG image"},
        {"gamma.cpp", "8 KB", "C++ source"}, {"delta.zip", "1.2 MB", "Archive"},
        {"epsilon", "-", "Folder"},          {"zeta.dat", "96 KB", "Data file"},
    };
}

}  // namespace

void init_list_view(ListView& list, Display* display, int screen, Window window, GC gc, StyleList* styles,
                    int x, int y, int width, int height) {
    list = ListView{};
    init_widget(list.base, display, screen, window, gc, styles, x, y, width, height, "TListView",
                "TListView");
    const Theme* theme = current_theme();
    list.background_rgb = theme_colour_or(theme_slot(theme, ThemeSlot::background), Rgb{255, 255, 255});
    list.grid_rgb = theme_colour_or(theme_slot(theme, ThemeSlot::border), Rgb{215, 215, 215});
    list.disabled_rgb = theme_colour_or(theme_slot(theme, ThemeSlot::muted), Rgb{140, 140, 140});
    add_demo_rows(list);
}

void add_column(ListView& list, const std::string& name, int width) {
    list.columns.push_back(Column{name, width});
}

std::string shorten_to(const XFontStruct* font, const std::string& text, int limit) {
    // The full text is tried first, so a text that fits exactly is not shortened to make room for
    // dots.
    if (text_width(font, text) <= limit) return text;
    std::string t = text;
    while (!t.empty()) {
        if (text_width(font, t + "..") <= limit) return t + "..";
        t.pop_back();
    }
    // Returned even when the dots alone exceed the limit, so the result can be wider than asked;
    // paint_icons allows for that when centring.
    return "..";
}

int icon_columns(const ListView& list) {
    // At least one column, however narrow the widget: icon_cell_y, paint_icons and hit_row divide
    // or multiply by this number.
    return std::max(1, (list.base.x1 - list.base.x0) / icon_cell_width);
}

void paint(const ListView& list) {
    const Widget& b = list.base;
    if (!b.visible) return;
    Style style = widget_style(b);
    unsigned long background = widget_pixel(b, list.background_rgb);
    unsigned long selection = widget_pixel(b, list.selection_rgb);
    unsigned long grid = widget_pixel(b, list.grid_rgb);

    fill_rectangle(list.base, background, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
    set_line_width(b, static_cast<int>(style.line_width));
    draw_rectangle(b, style.outline_pixel, b.x0, b.y0, b.x1 - b.x0 - 1, b.y1 - b.y0 - 1);

    // A copy, so that the disabled colour affects only the texts; boxes are still drawn with the
    // original style.
    Style text_style = style;
    if (!b.enabled) set_text_colour(b, text_style, list.disabled_rgb);

    switch (list.view_style) {
        case ViewStyle::Report:
            paint_report(list, style, text_style, selection, grid);
            break;
        case ViewStyle::Icons:
            paint_icons(list, style, text_style, selection);
            break;
        default:
            paint_list(list, style, text_style, selection);
            break;
    }
    XFlush(b.display);
}

bool press(ListView& list, int x, int y, int pointer_button) {
    if (!accept_press(list.base, x, y, pointer_button == 1)) return false;
    int index = hit_row(list, x, y);
    // Below the last drawn row (a part row or empty space) is no row: a selection made
    // there would be invisible, and a press never scrolls.
    if (!row_drawn(list, index)) return true;
    // Stored before the callback runs, so on_select already finds the new index. It is called even
    // when the pressed row was selected before.
    list.selected = index;
    notify(list.on_select);
    return true;
}

bool key(ListView& list, KeySym keysym) {
    // With no rows, last would be -1 and the clamping below could select a row that does not
    // exist.
    if (!key_reaches(list.base) || list.rows.empty()) return false;
    bool vertical = keysym == XK_Up || keysym == XK_Down;
    // Up and Down move a whole line of icons; Left and Right move by one row in every style.
    int step = vertical && list.view_style == ViewStyle::Icons ? icon_columns(list) : 1;
    int last = static_cast<int>(list.rows.size()) - 1;
    if (keysym == XK_Left || keysym == XK_Up) {
        // Clamped rather than refused: with 3 columns of icons, Up from index 1 goes to 0.
        list.selected = std::max(0, list.selected - step);
    } else if (keysym == XK_Right || keysym == XK_Down) {
        list.selected = std::min(last, list.selected + step);
    } else {
        return false;
    }
    // Scrolls before the callback, so on_select sees the final top_row.
    ensure_visible(list);
    notify(list.on_select);
    return true;
}

void ensure_visible(ListView& list) {
    int style = list.view_style;
    // Icons are laid out without top_row, so they have nothing to scroll.
    if (style != ViewStyle::List && style != ViewStyle::LargeList && style != ViewStyle::Report) return;
    if (style == ViewStyle::Report && list.row_height <= 0) return;
    int visible = visible_rows(list);
    if (list.selected < list.top_row) list.top_row = list.selected;
    // Scrolls just far enough to make the selected row the last whole one: with 8 visible from row
    // 0, selecting 10 sets top_row to 3, showing 3 to 10.
    if (list.selected >= list.top_row + visible) list.top_row = list.selected - visible + 1;
}

void clamp_top_row(ListView& list) {
    int rows = static_cast<int>(list.rows.size());
    // The outer max has to come last: 20 rows with 8 visible allow at most 12, but 6 rows give a
    // limit of -2, which must end as 0.
    list.top_row = std::max(0, std::min(list.top_row, rows - visible_rows(list)));
}

}  // namespace mosskit
