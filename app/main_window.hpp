// The monitor's one window: its two drawing styles, its ten widgets at fixed places and the
// order each input event is offered in; it holds the frame they are painted into.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "app/key_map.hpp"
#include "app/window_frame.hpp"
#include "draw/styles.hpp"
#include "shell/themes.hpp"
#include "widgets/button.hpp"
#include "widgets/graph.hpp"
#include "widgets/label.hpp"
#include "widgets/list_view.hpp"
#include "widgets/text_entry.hpp"

namespace taskheat {

// The X values main creates, the frame and the widgets, in creation (and paint) order.
struct MainWindow {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    Atom wm_delete_window = 0;
    unsigned long background = 0;           // the window's background pixel
    WindowFrame frame;                      // what the widgets paint into, and what is known of it
    KeyMapChanges key_map_changes;          // what other clients changed in the map since its refresh
    const mosskit::Theme* theme = nullptr;  // the chosen theme, or none
    std::unique_ptr<mosskit::StyleList> styles;
    mosskit::Label title;
    mosskit::Label status;
    mosskit::Graph chart;
    mosskit::ListView table;
    mosskit::Label caption;
    mosskit::TextEntry top_entry;
    mosskit::Button refresh_button;
    mosskit::Button stop_button;
    mosskit::Button example_button;
    mosskit::Label summary;
    bool built = false;
};

// Fills `w` from the X values main created, registers the "default" and "dark" styles,
// and creates the ten widgets and the frame they paint into, whose frames end with the
// `frame_marker` property (0: without one). The buttons do nothing until the commands bind them.
void build_main_window(MainWindow& w, Display* display, int screen, Window window, GC gc,
                       unsigned long background, Atom wm_delete_window, Atom frame_marker,
                       const mosskit::Theme* theme);

// Calls `f` with every widget record in creation (and paint) order: widget_count of them.
template <typename F>
void each_widget(MainWindow& w, F&& f) {
    f(w.title);
    f(w.status);
    f(w.chart);
    f(w.table);
    f(w.caption);
    f(w.top_entry);
    f(w.refresh_button);
    f(w.stop_button);
    f(w.example_button);
    f(w.summary);
}

// Frees the frame's GC and the canvas's box copies and GCs; nothing draws into the frame
// afterwards.
void release_main_window_frame(MainWindow& w);

// Drops the styles; their fonts stay loaded until the display goes.
void destroy_main_window_styles(MainWindow& w);

// Input dispatch: each returns true when a widget consumed the event (repaint wanted). A
// motion counts only when it changes what is shown: the crosshair moves, comes or goes, or
// a drag moves the selection or the chart. A key the Top: entry takes changes the entry
// alone, which `only` (when given) is then set to, so its frame redraws no more; else nullptr.
bool offer_key(MainWindow& w, XKeyEvent& event, const mosskit::Widget** only = nullptr);
bool offer_press(MainWindow& w, const XButtonEvent& event);
bool offer_release(MainWindow& w, const XButtonEvent& event);
bool offer_motion(MainWindow& w, const XMotionEvent& event);
// The pointer left the window: true when the chart's crosshair has to go.
bool offer_leave(MainWindow& w);

// The one widget a motion can change, so the frame it asks for redraws that alone: the entry
// while it drag-selects, else the chart (its crosshair or its pan).
const mosskit::Widget& motion_widget(const MainWindow& w);

// The number of rows the reports and the table show: the top-count entry's text.
long current_row_count(const MainWindow& w);

// Sets a label's text and clears its highlight range.
void set_label_text(mosskit::Label& label, const std::string& text);

}  // namespace taskheat
