// The monitor's window: styles, the fixed layout of ten widgets, and input dispatch.
#include "app/main_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <limits>

#include "app/monitor_model.hpp"
#include "draw/retained_copy.hpp"
#include "shell/x_errors.hpp"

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

// Calls `f` with every widget record in creation (and paint) order.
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

// The layout spans 20..940 by 12..628; the margin holds the last boxes' shadows.
constexpr int frame_margin = 64;

void make_frame(MainWindow& w) {
    each_widget(w, [&w](auto& widget) {
        w.frame_width = std::max(w.frame_width, widget.base.x1 + frame_margin);
        w.frame_height = std::max(w.frame_height, widget.base.y1 + frame_margin);
    });
    w.frame = XCreatePixmap(w.display, w.window, static_cast<unsigned>(w.frame_width),
                            static_cast<unsigned>(w.frame_height),
                            static_cast<unsigned>(DefaultDepth(w.display, w.screen)));
    XGCValues values{};
    values.graphics_exposures = False;  // copies from a pixmap are always whole
    w.frame_gc = XCreateGC(w.display, w.frame, GCGraphicsExposures, &values);
    each_widget(w, [&w](auto& widget) { widget.base.window = w.frame; });
    mosskit::init_frame_canvas(w.canvas, w.display, w.frame, w.frame_width, w.frame_height);
    mosskit::attach_frame_canvas(&w.canvas);
}

}  // namespace

void build_main_window(MainWindow& w, Display* display, int screen, Window window, GC gc,
                       unsigned long background, Atom wm_delete_window, const mosskit::Theme* theme) {
    // Built again on the same connection (the tests do): give back the frame it had.
    if (w.frame && w.display == display) {
        XFreeGC(display, w.frame_gc);
        XFreePixmap(display, w.frame);
        if (w.kept_chart.pixmap) XFreePixmap(display, w.kept_chart.pixmap);
    }
    w.kept_chart = KeptChart{};
    w.display = display;
    w.screen = screen;
    w.window = window;
    w.gc = gc;
    w.background = background;
    w.wm_delete_window = wm_delete_window;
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
    w.drawn_known = false;
    w.built = true;
}

namespace {

void fill_background(MainWindow& w, const mosskit::Area& area) {
    XSetForeground(w.display, w.frame_gc, w.background);
    XFillRectangle(w.display, w.frame, w.frame_gc, area.x0, area.y0, static_cast<unsigned>(area.width()),
                   static_cast<unsigned>(area.height()));
}

// The frame's copy begins as the background everywhere, and every widget paints over it in
// order, each noting what it drew.
void paint_widgets(MainWindow& w) {
    mosskit::begin_frame_canvas(w.canvas, static_cast<std::uint32_t>(w.background));
    mosskit::take_touched_area(w.canvas);
    std::size_t i = 0;
    each_widget(w, [&w, &i](auto& widget) {
        mosskit::paint(widget);
        w.drawn[i++] = mosskit::take_touched_area(w.canvas);
    });
    // Without the copy nothing is noted, and what the widgets drew is not known.
    w.drawn_known = mosskit::frame_canvas_for(w.display, w.frame) != nullptr;
}

// Where the `changed` widgets drew in the latest paint: before a frame of only them, where
// it must redraw (whatever else drew there, a neighbour's shadow, is drawn again within it);
// after it, where they draw now.
mosskit::Area changed_area(const MainWindow& w, std::uint32_t changed) {
    mosskit::Area area;
    for (int i = 0; i < widget_count; ++i)
        if (changed & (1u << i)) area = mosskit::united(area, w.drawn[static_cast<std::size_t>(i)]);
    return mosskit::clipped_to(area, w.frame_width, w.frame_height);
}

// Redraws `area` of the frame as a whole repaint would: filled, and every widget painted,
// sending only what reaches into it, clipped to it. False when the frame must be painted
// whole after all: a changed widget now draws outside the area, or a box read back.
bool repaint_area(MainWindow& w, std::uint32_t changed, const mosskit::Area& area) {
    const mosskit::Widget& chart = w.chart.base;
    if (mosskit::overlaps(area, {chart.x0, chart.y0, chart.x1, chart.y1})) w.kept_chart.valid = false;
    XRectangle clip{static_cast<short>(area.x0), static_cast<short>(area.y0),
                    static_cast<unsigned short>(area.width()), static_cast<unsigned short>(area.height())};
    XSetClipRectangles(w.display, w.gc, 0, 0, &clip, 1, Unsorted);
    fill_background(w, area);
    mosskit::redraw_only(w.canvas, area);
    paint_widgets(w);
    const bool sound = mosskit::redraw_everywhere(w.canvas);
    XSetClipMask(w.display, w.gc, None);
    return sound && mosskit::holds(area, changed_area(w, changed));
}

bool only_some_changed(const MainWindow& w, std::uint32_t changed) {
    return changed != 0 && changed != every_widget && w.drawn_known &&
           mosskit::frame_canvas_for(w.display, w.frame) != nullptr;
}

// The widget's place in paint order, as a set of one.
std::uint32_t place_of(MainWindow& w, const mosskit::Widget& widget) {
    std::uint32_t place = 1, found = 0;
    each_widget(w, [&](auto& candidate) {
        if (&candidate.base == &widget) found = place;
        place <<= 1;
    });
    return found;
}

mosskit::Area chart_bounds(const MainWindow& w) {
    const mosskit::Widget& b = w.chart.base;
    return mosskit::clipped_to({b.x0, b.y0, b.x1, b.y1}, w.frame_width, w.frame_height);
}

// Copies the chart's part of the frame, which holds what a whole repaint without the
// crosshair holds there, into the kept picture.
void keep_chart(MainWindow& w) {
    KeptChart& kept = w.kept_chart;
    const mosskit::Area bounds = chart_bounds(w);
    if (bounds.empty()) return;
    if (kept.pixmap && (kept.width != bounds.width() || kept.height != bounds.height())) {
        XFreePixmap(w.display, kept.pixmap);
        kept.pixmap = 0;
    }
    if (!kept.pixmap) {
        kept.pixmap = XCreatePixmap(w.display, w.frame, static_cast<unsigned>(bounds.width()),
                                    static_cast<unsigned>(bounds.height()),
                                    static_cast<unsigned>(DefaultDepth(w.display, w.screen)));
        kept.width = bounds.width();
        kept.height = bounds.height();
    }
    XCopyArea(w.display, w.frame, kept.pixmap, w.frame_gc, bounds.x0, bounds.y0,
              static_cast<unsigned>(bounds.width()), static_cast<unsigned>(bounds.height()), 0, 0);
    kept.chart = w.chart;
    kept.valid = true;
}

// Runs `work` with the chart's crosshair hidden.
template <typename Work>
bool without_crosshair(MainWindow& w, Work&& work) {
    const bool hovering = w.chart.hovering;
    w.chart.hovering = false;
    const bool done = work();
    w.chart.hovering = hovering;
    return done;
}

// The frame holds what a whole repaint without the crosshair leaves: every widget is noted in
// the frame's copy as such a repaint notes it, and nothing is sent. False when a box read back.
bool note_without_crosshair(MainWindow& w) {
    return without_crosshair(w, [&w] {
        mosskit::redraw_only(w.canvas, {});
        paint_widgets(w);
        return mosskit::redraw_everywhere(w.canvas);
    });
}

// A frame in which only the chart changed: its picture without the crosshair, kept or painted
// and kept now, with the crosshair drawn over it. That is what a whole repaint shows, as no
// later widget draws where the crosshair does (checked). False when the frame has to be
// painted as any other; `painted` is the part that changed.
bool chart_frame(MainWindow& w, mosskit::Area& painted) {
    const std::uint32_t chart = place_of(w, w.chart.base);
    KeptChart& kept = w.kept_chart;
    const mosskit::Area bounds = chart_bounds(w);
    if (kept.valid && mosskit::same_picture_but_crosshair(kept.chart, w.chart)) {
        XCopyArea(w.display, kept.pixmap, w.frame, w.frame_gc, 0, 0, static_cast<unsigned>(bounds.width()),
                  static_cast<unsigned>(bounds.height()), bounds.x0, bounds.y0);
        if (!note_without_crosshair(w)) return false;
    } else {
        if (!without_crosshair(w, [&] { return repaint_area(w, chart, changed_area(w, chart)); }))
            return false;
        keep_chart(w);
    }
    mosskit::take_touched_area(w.canvas);
    mosskit::paint_crosshair(w.chart);
    const mosskit::Area crosshair = mosskit::take_touched_area(w.canvas);
    const int index = std::countr_zero(chart);
    for (int later = index + 1; later < widget_count; ++later)
        if (mosskit::overlaps(crosshair, w.drawn[static_cast<std::size_t>(later)])) return false;
    if (!mosskit::holds(bounds, crosshair)) return false;
    w.drawn[static_cast<std::size_t>(index)] =
        mosskit::united(w.drawn[static_cast<std::size_t>(index)], crosshair);
    painted = bounds;
    return true;
}

// Paints what the frame needs and returns the part of it that changed.
mosskit::Area paint_frame(MainWindow& w, std::uint32_t changed) {
    if (only_some_changed(w, changed)) {
        mosskit::Area area;
        if (changed == place_of(w, w.chart.base) && chart_frame(w, area)) return area;
        area = changed_area(w, changed);
        if (!area.empty() && repaint_area(w, changed, area)) return area;
    }
    paint_main_window(w);
    // Kept now, while the crosshair is away, so that the frame of its coming is cheap too.
    if (!mosskit::crosshair_shown(w.chart) && mosskit::frame_canvas_for(w.display, w.frame)) keep_chart(w);
    return {0, 0, w.frame_width, w.frame_height};
}

}  // namespace

void paint_main_window(MainWindow& w) {
    if (!w.built) return;
    w.kept_chart.valid = false;
    fill_background(w, {0, 0, w.frame_width, w.frame_height});
    paint_widgets(w);
}

void render_frame(MainWindow& w, std::int64_t now_ms) {
    const std::uint32_t changed = w.changed_widgets;
    w.frame_wanted = false;
    w.changed_widgets = 0;
    if (!w.built) return;
    const mosskit::Area painted = paint_frame(w, changed);
    // An unmapped window keeps nothing drawn into it; its Expose on mapping is answered
    // from the frame. The size and map state come from StructureNotify, not from a request.
    if (w.mapped) {
        int width = w.window_width > 0 ? std::min(w.window_width, w.frame_width) : w.frame_width;
        int height = w.window_height > 0 ? std::min(w.window_height, w.frame_height) : w.frame_height;
        const mosskit::Area shown = mosskit::intersection(painted, {0, 0, width, height});
        if (!shown.empty())
            XCopyArea(w.display, w.frame, w.window, w.frame_gc, shown.x0, shown.y0,
                      static_cast<unsigned>(shown.width()), static_cast<unsigned>(shown.height()), shown.x0,
                      shown.y0);
    }
    if (w.frame_marker) {
        // Replacing the property with nothing answers with a PropertyNotify after everything
        // before it: one frame in flight, and no reply waited for. Not an append, which fails
        // once another client has given the property another type or format.
        XLockDisplay(w.display);  // no other thread's request between the serial and its request
        w.marker_serial = NextRequest(w.display);
        XChangeProperty(w.display, w.window, w.frame_marker, XA_INTEGER, 32, PropModeReplace, nullptr, 0);
        XUnlockDisplay(w.display);
        w.marker_out = true;
        w.marker_sent_ms = now_ms;
    }
    XFlush(w.display);
    mosskit::keep_retained_copy(w.display, w.window, w.frame, w.frame_gc, w.frame_width, w.frame_height);
}

void request_frame(MainWindow& w) {
    w.frame_wanted = true;
    w.changed_widgets = every_widget;
}

bool take_frame_request(MainWindow& w) {
    const bool wanted = w.frame_wanted;
    w.frame_wanted = false;
    w.changed_widgets = 0;
    return wanted;
}

void request_widget_frame(MainWindow& w, const mosskit::Widget& widget) {
    w.changed_widgets |= place_of(w, widget);
    w.frame_wanted = true;
}

bool whole_frame_wanted(const MainWindow& w) {
    return w.frame_wanted && (w.changed_widgets == 0 || w.changed_widgets == every_widget);
}

bool window_hidden(const MainWindow& w) { return !w.mapped || w.obscured; }

bool frame_due(const MainWindow& w, std::int64_t now_ms) {
    if (!w.frame_wanted || window_hidden(w)) return false;
    return !w.marker_out || now_ms - w.marker_sent_ms >= marker_patience_ms;
}

std::int64_t frame_wait_until(const MainWindow& w) {
    if (!w.frame_wanted || window_hidden(w) || !w.marker_out) return std::numeric_limits<std::int64_t>::max();
    return w.marker_sent_ms + marker_patience_ms;
}

void note_property(MainWindow& w, const XPropertyEvent& event) {
    // The window manager changes properties of the window too: only the marker counts.
    if (w.frame_marker && event.window == w.window && event.atom == w.frame_marker) w.marker_out = false;
}

bool note_marker_error(MainWindow& w) {
    if (!w.marker_out || !mosskit::take_x_error(w.display, w.marker_serial)) return false;
    w.marker_out = false;
    return true;
}

void bring_frame_up_to_date(MainWindow& w) {
    if (w.frame_wanted && w.built) paint_main_window(w);
}

void note_structure(MainWindow& w, const XEvent& event) {
    switch (event.type) {
        case VisibilityNotify:
            w.obscured = event.xvisibility.state == VisibilityFullyObscured;
            break;
        case ConfigureNotify:
            w.window_width = event.xconfigure.width;
            w.window_height = event.xconfigure.height;
            break;
        case MapNotify:
            w.mapped = true;
            break;
        case UnmapNotify:
            w.mapped = false;
            break;
        default:
            break;
    }
}

mosskit::FramePicture frame_picture(const MainWindow& w) {
    mosskit::FramePicture picture;
    picture.display = w.display;
    picture.frame = w.frame;
    picture.frame_width = w.frame_width;
    picture.frame_height = w.frame_height;
    picture.background = w.background;
    // The window was created on the root's visual and colormap.
    picture.visual = DefaultVisual(w.display, w.screen);
    picture.colormap = DefaultColormap(w.display, w.screen);
    picture.width = w.window_width;
    picture.height = w.window_height;
    XWindowAttributes attributes{};
    if (picture.width <= 0 || picture.height <= 0) {
        // No ConfigureNotify yet (none comes without a window manager): ask once.
        bool known = XGetWindowAttributes(w.display, w.window, &attributes) != 0;
        picture.width = known ? attributes.width : w.frame_width;
        picture.height = known ? attributes.height : w.frame_height;
    }
    return picture;
}

void release_main_window_frame(MainWindow& w) {
    if (!w.frame_gc) return;
    mosskit::release_frame_canvas(w.canvas);
    if (w.kept_chart.pixmap) XFreePixmap(w.display, w.kept_chart.pixmap);
    w.kept_chart = KeptChart{};
    XFreeGC(w.display, w.frame_gc);
    w.frame_gc = nullptr;
}

void destroy_main_window_styles(MainWindow& w) {
    w.built = false;  // the widgets point at the styles
    // Its pixmaps and GC went with the display.
    if (mosskit::frame_canvas_for(w.display, w.frame)) mosskit::attach_frame_canvas(nullptr);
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
