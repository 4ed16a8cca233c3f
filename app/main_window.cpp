// The monitor's window: styles, the fixed layout of ten widgets (and the frame sized to it), and
// input dispatch.
#include "app/main_window.hpp"

#include <algorithm>

#include "app/monitor_model.hpp"

namespace taskheat {

using mosskit::Rgb;
using mosskit::ThemeSlot;

namespace {

const char* const style_font = "-misc-fixed-medium-r-normal--13-*";

Rgb slot_or(const mosskit::Theme* theme, ThemeSlot slot, Rgb fallback) {
    return mosskit::theme_colour_or(mosskit::theme_slot(theme, slot), fallback);
}

void register_styles(MainWindow& w) {
    w.styles = std::make_unique<mosskit::StyleList>();
    mosskit::StyleList& list = *w.styles;
    list.display = w.display;
    list.window = w.window;
    list.screen = w.screen;
    list.gc = w.gc;
    const mosskit::Theme* t = w.theme;
    mosskit::add_style(list, "default", slot_or(t, ThemeSlot::panel, {225, 225, 225}),
                       slot_or(t, ThemeSlot::border, {120, 120, 120}),
                       slot_or(t, ThemeSlot::text, {60, 60, 60}), slot_or(t, ThemeSlot::text, {20, 20, 20}),
                       6, 1, style_font);
    mosskit::add_style(list, "dark", {45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240}, 6, 1,
                       style_font);
    // Without a font "default" was not added; the current index then stays 0.
    for (size_t i = 0; i < list.styles.size(); ++i) {
        if (list.styles[i].name == "default") {
            list.current = static_cast<int>(i);
            break;
        }
    }
}

void make_label(MainWindow& w, mosskit::Label& label, int x, int y, int width, int height,
                const std::string& text) {
    mosskit::init_label(label, w.display, w.screen, w.window, w.gc, w.styles.get(), x, y, width, height);
    label.base.text = text;
    if (w.theme) label.highlight_rgb = slot_or(w.theme, ThemeSlot::panel, label.highlight_rgb);
}

// The commands bind on_click afterwards.
void make_button(MainWindow& w, mosskit::Button& button, int x, int y, int width, int height,
                 const std::string& text) {
    mosskit::init_button(button, w.display, w.screen, w.window, w.gc, w.styles.get(), x, y, width, height);
    button.base.text = text;
}

void make_chart(MainWindow& w) {
    mosskit::init_graph(w.chart, w.display, w.screen, w.window, w.gc, w.styles.get(), 20, 70, 920, 220);
    mosskit::clear_series(w.chart);
    w.chart.view_start = 0;
    w.chart.view_count = 0;
    w.chart.auto_range = true;
}

void make_table(MainWindow& w) {
    mosskit::ListView& table = w.table;
    mosskit::init_list_view(table, w.display, w.screen, w.window, w.gc, w.styles.get(), 20, 300, 920, 230);
    table.columns.clear();
    mosskit::add_column(table, "PID", 90);
    mosskit::add_column(table, "%CPU", 100);
    mosskit::add_column(table, "COMMAND", 300);
    mosskit::add_column(table, "HISTORY", 430);
    if (w.theme) {
        table.background_rgb = slot_or(w.theme, ThemeSlot::panel, table.background_rgb);
        table.selection_rgb = slot_or(w.theme, ThemeSlot::selection, table.selection_rgb);
        table.grid_rgb = slot_or(w.theme, ThemeSlot::border, table.grid_rgb);
        table.disabled_rgb = slot_or(w.theme, ThemeSlot::text, table.disabled_rgb);
    }
}

void make_top_entry(MainWindow& w) {
    mosskit::TextEntry& entry = w.top_entry;
    mosskit::init_text_entry(entry, w.display, w.screen, w.window, w.gc, w.styles.get(), 75, 545, 60, 34,
                             "Sample text", "Type here...");
    mosskit::set_text(entry, "10");
    entry.placeholder.clear();
    if (w.theme) entry.background_rgb = slot_or(w.theme, ThemeSlot::panel, entry.background_rgb);
}

// The layout spans 20..940 by 12..628; the margin holds the last boxes' shadows.
constexpr int frame_margin = 64;

// The frame the widgets paint into, large enough for all of them.
void make_frame(MainWindow& w) {
    int width = 0, height = 0;
    each_widget(w, [&](auto& widget) {
        width = std::max(width, widget.base.x1 + frame_margin);
        height = std::max(height, widget.base.y1 + frame_margin);
    });
    make_window_frame(w.frame, w.display, w.screen, w.window, width, height);
    each_widget(w, [&w](auto& widget) { widget.base.window = w.frame.pixmap; });
}

}  // namespace

void build_main_window(MainWindow& w, Display* display, int screen, Window window, GC gc,
                       unsigned long background, Atom wm_delete_window, Atom frame_marker,
                       const mosskit::Theme* theme) {
    w.display = display;
    w.screen = screen;
    w.window = window;
    w.gc = gc;
    w.background = background;
    w.wm_delete_window = wm_delete_window;
    w.frame.marker.atom = frame_marker;
    w.theme = theme;
    register_styles(w);
    make_label(w, w.title, 20, 12, 920, 26, "taskheat -- top processes by CPU with history sparklines");
    make_label(w, w.status, 20, 40, 920, 26, "starting live watch...");
    make_chart(w);
    make_table(w);
    make_label(w, w.caption, 20, 545, 50, 34, "Top:");
    make_top_entry(w);
    make_button(w, w.refresh_button, 150, 545, 120, 34, "Refresh");
    make_button(w, w.stop_button, 290, 545, 120, 34, "Stop");
    make_button(w, w.example_button, 430, 545, 180, 34, "Show example data");
    make_label(w, w.summary, 20, 600, 920, 28, "");
    make_frame(w);
    w.built = true;
}

void release_main_window_frame(MainWindow& w) { release_window_frame(w.frame, w.display); }

void destroy_main_window_styles(MainWindow& w) {
    w.built = false;  // the widgets point at the styles
    // Its pixmaps and GC went with the display.
    if (mosskit::frame_canvas_for(w.display, w.frame.pixmap)) mosskit::attach_frame_canvas(nullptr);
    w.styles.reset();
}

bool offer_key(MainWindow& w, XKeyEvent& event, const mosskit::Widget** only) {
    char typed[32] = {};
    KeySym keysym = look_up_key(event, typed);
    if (only) *only = nullptr;
    // Focus is never taken back, so of the widgets pressed so far (offer_press) the first in
    // this order that wants the key gets it, not the last one pressed: the entry before all.
    // Nothing listens to the entry's changes: its text is read at the next sample.
    if (mosskit::key(w.top_entry, keysym, typed)) {
        if (only) *only = &w.top_entry.base;
        return true;
    }
    return mosskit::key(w.refresh_button, keysym) || mosskit::key(w.stop_button, keysym) ||
           mosskit::key(w.example_button, keysym) || mosskit::key(w.chart, keysym) ||
           mosskit::key(w.table, keysym);
}

bool offer_press(MainWindow& w, const XButtonEvent& event) {
    int x = event.x, y = event.y, b = static_cast<int>(event.button);
    return mosskit::press(w.refresh_button, x, y, b) || mosskit::press(w.stop_button, x, y, b) ||
           mosskit::press(w.example_button, x, y, b) || mosskit::press(w.top_entry, x, y, b) ||
           mosskit::press(w.chart, x, y, b) || mosskit::press(w.table, x, y, b);
}

bool offer_release(MainWindow& w, const XButtonEvent& event) {
    if (event.button != 1) return false;
    int x = event.x, y = event.y, b = static_cast<int>(event.button);
    // The release decides the click, inside or not, so the pressed button gets it first.
    for (mosskit::Button* button : {&w.refresh_button, &w.stop_button, &w.example_button}) {
        if (button->pressed) {
            mosskit::release(*button, x, y, b);
            return true;
        }
    }
    if (w.top_entry.drag_selecting) {
        mosskit::end_drag(w.top_entry);
        return true;
    }
    if (w.chart.dragging) {
        mosskit::end_drag(w.chart);
        return true;
    }
    return false;
}

bool offer_motion(MainWindow& w, const XMotionEvent& event) {
    if (w.top_entry.drag_selecting) return mosskit::drag_to(w.top_entry, event.x);
    // Most motion shows nothing new: the pointer elsewhere than over the plot. Both calls
    // always run: a drag also records the pointer.
    const bool crosshair_changed = mosskit::hover(w.chart, event.x, event.y);
    const bool panned = mosskit::drag_to(w.chart, event.x);
    return crosshair_changed || panned;
}

bool offer_leave(MainWindow& w) { return mosskit::leave(w.chart); }

const mosskit::Widget& motion_widget(const MainWindow& w) {
    return w.top_entry.drag_selecting ? w.top_entry.base : w.chart.base;
}

long current_row_count(const MainWindow& w) { return parse_top_count(w.top_entry.base.text); }

void set_label_text(mosskit::Label& label, const std::string& text) {
    label.base.text = text;
    label.highlight_start = -1;
}

}  // namespace taskheat
