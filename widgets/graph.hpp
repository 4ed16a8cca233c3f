// A chart of line, bar and candle series over a shared index axis, with an automatic value
// range at nice ticks, a legend, a dashed crosshair readout, wheel/key zoom and drag pan.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/rgb.hpp"
#include "widgets/widget.hpp"

namespace mosskit {

// Series kinds, stored as an int in Series::kind.
struct SeriesKind {
    enum : int { Line = 0, Bars = 1, Candles = 2 };
};

struct Candle {
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
};

struct Series {
    std::string name;
    Rgb rgb{0, 0, 0};  // line and legend colour
    int kind = SeriesKind::Line;
    std::vector<double> values;   // Line
    std::vector<Candle> candles;  // Bars and Candles
    Rgb up_rgb{0, 150, 0};        // close >= open
    Rgb down_rgb{200, 30, 30};
};

// Called with (first visible index, visible count) after every view change by the user.
using ViewChange = std::function<void(double, double)>;

struct Graph {
    Widget base;
    std::vector<Series> series;         // drawn and listed in the legend in this order
    std::vector<std::string> x_labels;  // label of data index i
    double view_start = 0.0;            // first visible index, may be fractional
    double view_count = 0.0;            // 0 or less: all
    bool auto_range = true;
    double fixed_min = 0.0;
    double fixed_max = 1.0;
    int min_axis_width = 56;
    int axis_width = 56;  // written by every paint, read by press, drag_to and slot_width
    int x_label_height = 20;
    bool dragging = false;
    int drag_x = 0;
    double drag_start = 0.0;
    bool hovering = false;  // set by hover, cleared by leave
    int hover_x = 0;
    int hover_y = 0;
    Rgb background_rgb{255, 255, 255};
    Rgb grid_rgb{225, 225, 225};
    Rgb axis_rgb{150, 150, 150};
    ViewChange on_view_change;
};

struct ValueRange {
    double lo = 0.0;
    double hi = 1.0;
};

// kind "XGraph", text "Graph", theme colours, and the demonstration candles, their
// five-point moving average and half-hour labels.
void init_graph(Graph& graph, Display* display, int screen, Window window, GC gc, StyleList* styles, int x,
                int y, int width, int height);

// The 48 demonstration candles, the same on every call.
std::vector<Candle> demo_candles();

// Appends a Line series with a copy of the values.
void add_series(Graph& graph, const std::string& name, Rgb colour, const std::vector<double>& values);
// Removes every series; labels and view stay.
void clear_series(Graph& graph);

// Longest series (values or candles), 0 without series.
int data_length(const Graph& graph);
// data_length when view_count is 0 or less or beyond the data, else view_count.
double visible_count(const Graph& graph);
double slot_width(const Graph& graph);
// The finest label step: labels print two decimals.
constexpr double min_label_step = 0.01;

// Value range of the visible data padded by 6 %, widened to the middle value
// +- min_label_step / 2 when narrower than min_label_step; (0, 1) when nothing is visible,
// or the fixed range as it is.
ValueRange y_range(const Graph& graph);

// Tick spacing of 1, 2 or 5 times a power of ten for about six intervals, at least
// min_label_step; 0 for an empty or unusable range.
double nice_step(double range);
// Multiples of step from lo to hi; empty when step is 0.
std::vector<double> tick_values(double lo, double hi, double step);
// Two decimals without trailing zeros or point: 100, 2.5, 3.14, 0.
std::string format_number(double v);

void paint(Graph& graph);

// Draws the crosshair and its readout alone, as paint draws them, over the plot of the last
// paint: with the rest of the picture unchanged, the result is that of a whole paint.
void paint_crosshair(const Graph& graph);

// Whether two graphs paint the same picture once the crosshair is left aside: the same
// place, look, data, labels and view.
bool same_picture_but_crosshair(const Graph& a, const Graph& b);

// Wheel (4 in, 5 out) zooms about the pointer, button 1 starts a pan. Other buttons only
// focus and return false.
bool press(Graph& graph, int x, int y, int pointer_button);
// Records the pointer for the crosshair, inside the graph or not. True when that changes what
// the next paint shows: the crosshair comes, goes or moves.
bool hover(Graph& graph, int x, int y);
// The pointer left the window: forgets it. True when a crosshair was showing, so the
// caller knows the graph needs a repaint.
bool leave(Graph& graph);
// Whether the next paint draws a crosshair: hovering over the plot of the last paint.
bool crosshair_shown(const Graph& graph);
// Pans while dragging; true when the view moved.
bool drag_to(Graph& graph, int x);
bool end_drag(Graph& graph);
// "+"/"=" zoom in, "-" out, r/R/Home show all, Left/Right pan by a tenth.
bool key(Graph& graph, KeySym keysym);
// Scales the visible count by factor (at least 5 points), keeping the index under
// anchor (0..1 of the plot width) in place.
void zoom(Graph& graph, double factor, double anchor);

}  // namespace mosskit
