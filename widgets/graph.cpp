// Chart widget: range and tick arithmetic, the view operations and the painting.
#include "widgets/graph.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "draw/boxes.hpp"
#include "draw/styles.hpp"
#include "shell/themes.hpp"

namespace mosskit {

namespace {

// Pixel arithmetic on doubles can run far outside the window (a fixed range that misses the
// data, a tiny plot); converting such a value to int would be undefined and X coordinates
// are 16-bit anyway, so keep them in a range the server accepts.
int to_pixel(double v) {
    // This test has to come first: std::clamp hands a NaN back unchanged, as comparisons with it
    // are false, and the cast to int would then be undefined.
    if (!(v == v)) return 0;  // NaN
    return static_cast<int>(std::clamp(v, -32000.0, 32000.0));
}

// Same protection for indexes computed from a fractional view.
int to_index(double v) {
    if (!(v == v)) return 0;
    // 1e9 fits a 32-bit int with room to spare: in paint_index_axis an index and a step, both at
    // most 1e9, still add up without overflow.
    return static_cast<int>(std::clamp(v, -1.0e9, 1.0e9));
}

// Takes the longer of the two vectors whatever the kind, so data_length and the view limits also
// count data that the series does not draw.
int series_count(const Series& s) { return static_cast<int>(std::max(s.values.size(), s.candles.size())); }

// Count of the data a series actually draws from, by its kind.
int drawn_count(const Series& s) {
    // Bounds the index loops of y_range and paint_series. A candle or bar series with nothing but
    // values filled in gets 0 here, so neither loop reads past the end of its empty candles.
    return static_cast<int>(s.kind == SeriesKind::Line ? s.values.size() : s.candles.size());
}

// The frame of one paint: plot rectangle, view indexes and value range.
struct Plot {
    // The value range runs from lo at the bottom to hi at the top. The indexes run from first up
    // to but not including last.
    int px = 0, py = 0, pw = 0, ph = 0;
    double slot = 0.0;
    double view_start = 0.0;
    double lo = 0.0, hi = 1.0;
    int first = 0, last = 0;

    // The added 0.5 puts a point in the middle of its slot. With slot 10 and view_start 2.5, index
    // 3 lands at (3 - 2.5 + 0.5) * 10 = 10 pixels right of px.
    int x(int i) const { return px + to_pixel((i - view_start + 0.5) * slot); }
    // Window y grows downwards, so hi maps to py and lo to py + ph: with a range of 0 to 10 and ph
    // 200, the value 7.5 lies 50 pixels below py. A fixed range with equal ends divides by zero,
    // and to_pixel turns the infinity or NaN into a usable int.
    int y(double v) const { return py + to_pixel(ph * ((hi - v) / (hi - lo))); }
};

int view_first(const Graph& g) { return to_index(std::floor(g.view_start)); }
int view_last(const Graph& g) { return to_index(std::ceil(g.view_start + visible_count(g))); }

// Only reads the graph, so hit tests and the separate crosshair paint can rebuild the last paint's
// geometry from it. It depends on axis_width, which is why paint calls compute_axis_width first.
Plot make_plot(const Graph& g) {
    const Widget& w = g.base;
    Plot p;
    p.px = w.x0 + g.axis_width;
    // The 8 pixels of right margin also appear in slot_width and press. All three must agree, or
    // points, pans and zoom anchors would no longer match the frame.
    p.pw = w.x1 - w.x0 - g.axis_width - 8;
    p.py = w.y0 + 6;
    p.ph = w.y1 - w.y0 - g.x_label_height - 12;
    p.slot = slot_width(g);
    p.view_start = g.view_start;
    ValueRange r = y_range(g);
    p.lo = r.lo;
    p.hi = r.hi;
    p.first = view_first(g);
    p.last = view_last(g);
    return p;
}

// The other fields of v stay unset; the mask GCLineStyle makes XChangeGC read line_style alone.
void set_line_style(Display* d, GC gc, int style) {
    XGCValues v;
    v.line_style = style;
    XChangeGC(d, gc, GCLineStyle, &v);
}

void notify_view(const Graph& g) {
    // The callback is optional, and calling an empty std::function would throw. It receives the
    // effective count from visible_count, not the raw view_count, which may be 0 for all.
    if (g.on_view_change) g.on_view_change(g.view_start, visible_count(g));
}

// Widens the value margin to the widest tick label, but never past a third of the widget.
void compute_axis_width(Graph& g, const Style& style, const std::vector<double>& ticks) {
    int widest = 0;
    for (double t : ticks) widest = std::max(widest, text_width(style.font, format_number(t)));
    // The 14 pixels are the gap of 6 that paint_grid leaves before the plot plus 8 at the widget's
    // edge. A widest label of 50 gives a margin of 64, and that label starts at x0 + 8.
    int wanted = ticks.empty() ? 14 : widest + 14;
    g.axis_width = std::max(g.min_axis_width, wanted);
    int third = (g.base.x1 - g.base.x0) / 3;
    // The minimum wins over the cap: in a widget 120 pixels wide a third is 40, yet with
    // min_axis_width 56 the margin stays 56.
    if (g.axis_width > third) g.axis_width = std::max(g.min_axis_width, third);
}

void paint_grid(const Graph& g, const Style& style, const Plot& p, const std::vector<double>& ticks,
                unsigned long grid) {
    const Widget& w = g.base;
    for (double t : ticks) {
        int yy = p.y(t);
        draw_line(w, grid, p.px, yy, p.px + p.pw, yy);
        std::string label = format_number(t);
        // Labels are right-aligned, ending 6 pixels before the plot. The baseline 4 pixels below
        // the grid line sets the digits about level with it.
        int lx = p.px - text_width(style.font, label) - 6;
        draw_text(w, style.font, style.text_pixel, lx, yy + 4, label);
    }
}

void paint_line(const Graph& g, const Series& s, const Plot& p, int from, int to, Confined& plot) {
    const Widget& w = g.base;
    std::vector<XPoint> points;
    for (int i = from; i < to; ++i) {
        points.push_back(XPoint{static_cast<short>(p.x(i)), static_cast<short>(p.y(s.values[i]))});
    }
    // A single point makes no line, so a series shows nothing in the plot until two of its points
    // are in view. Returning here also leaves the line width of the GC untouched.
    if (points.size() < 2) return;
    set_line_width(w, 2);
    draw_lines(w, plot, widget_pixel(w, s.rgb), points);
    // The GC is shared by everything drawn after this, so the width goes back to 1; otherwise the
    // wicks of a following candle series would come out thick.
    set_line_width(w, 1);
}

void paint_candle(const Graph& g, const Series& s, const Plot& p, int i, Confined& plot) {
    const Widget& w = g.base;
    const Candle& c = s.candles[i];
    // An unchanged price (close == open) counts as rising and takes up_rgb.
    const unsigned long pixel = widget_pixel(w, c.close >= c.open ? s.up_rgb : s.down_rgb);
    int xi = p.x(i);
    draw_line(w, plot, pixel, xi, p.y(c.high), xi, p.y(c.low));
    if (s.kind == SeriesKind::Bars) {
        // The open tick points left and the close tick right, each 35 % of a slot: with slot 20
        // that is 7 pixels a side, leaving 6 between neighbouring bars. The minimum of 1 keeps the
        // ticks when many bars share few pixels.
        int tick = std::max(1, to_pixel(p.slot * 0.35));
        draw_line(w, plot, pixel, xi - tick, p.y(c.open), xi, p.y(c.open));
        draw_line(w, plot, pixel, xi, p.y(c.close), xi + tick, p.y(c.close));
        return;
    }
    int bw = std::max(1, to_pixel(p.slot * 0.6));
    // The higher price has the smaller y, so the larger of open and close gives the top of the
    // body.
    int top = p.y(std::max(c.open, c.close));
    // With open equal to close the height would be 0 and the body would vanish; one pixel keeps it
    // as a short dash.
    int height = std::max(1, p.y(std::min(c.open, c.close)) - top);
    fill_rectangle(w, plot, pixel, xi - bw / 2, top, bw, height);
}

// The series stay within the plot's frame (both edges included): a zoomed view's first and
// last points lie up to half a slot outside it, and a fixed range may miss the data.
void paint_series(const Graph& g, const Plot& p) {
    Confined plot{{p.px, p.py, p.px + p.pw + 1, p.py + p.ph + 1}};
    for (const Series& s : g.series) {
        // Each series gets its own end, so a short one stops early while longer ones go on.
        // Clamping the start to 0 guards against a negative view_start, and an empty range simply
        // skips the loops.
        int from = std::max(p.first, 0);
        int to = std::min(p.last, drawn_count(s));
        if (s.kind == SeriesKind::Line) {
            paint_line(g, s, p, from, to, plot);
            continue;
        }
        for (int i = from; i < to; ++i) paint_candle(g, s, p, i, plot);
    }
    // One Confined is handed by reference through the drawing of all series and ended once here,
    // before paint goes on to the index axis, whose ticks and labels lie below the plot.
    end_confined(g.base, plot);
}

// Axis line plus tick marks and labels thinned to about one per 90 pixels.
void paint_index_axis(const Graph& g, const Style& style, const Plot& p, unsigned long axis) {
    const Widget& w = g.base;
    int base_y = p.py + p.ph;
    draw_line(w, axis, p.px, base_y, p.px + p.pw, base_y);
    // Below 90 pixels the integer division would give 0 and the next line would divide by it, so
    // narrow plots use 1. A plot 720 wide gives 8, and 48 visible points then get a label every 6
    // indexes.
    int divisor = p.pw < 180 ? 1 : p.pw / 90;
    int step = std::max(1, to_index(std::ceil(visible_count(g) / divisor)));
    int labels = static_cast<int>(g.x_labels.size());
    for (int i = p.first; i < p.last; i += step) {
        // Labels may be fewer than the data, and the view may start below 0. The negative indexes
        // come first, so the loop has to go on past them rather than stop.
        if (i < 0 || i >= labels) continue;
        int xi = p.x(i);
        draw_line(w, axis, xi, base_y, xi, base_y + 4);
        const std::string& label = g.x_labels[i];
        draw_text(w, style.font, style.text_pixel, xi - text_width(style.font, label) / 2, base_y + 16,
                  label);
    }
}

// The latest value a legend entry shows, if the series has one.
bool latest_value(const Series& s, double& value) {
    // Takes the last stored sample, not the last visible one, so the legend does not change with
    // pan or zoom. For candles and bars it is the close. On false, value is left as it was.
    if (s.kind == SeriesKind::Line) {
        if (s.values.empty()) return false;
        value = s.values.back();
        return true;
    }
    if (s.candles.empty()) return false;
    value = s.candles.back().close;
    return true;
}

void paint_legend(const Graph& g, const Style& style, const Plot& p) {
    const Widget& w = g.base;
    for (std::size_t k = 0; k < g.series.size(); ++k) {
        const Series& s = g.series[k];
        // Entries are 16 pixels apart, with the first baseline 22 below the top. The colour sample
        // sits 4 pixels above the baseline, near the middle of the letters.
        int ly = w.y0 + 22 + 16 * static_cast<int>(k);
        set_line_width(w, 2);
        draw_line(w, widget_pixel(w, s.rgb), p.px + 8, ly - 4, p.px + 26, ly - 4);
        set_line_width(w, 1);
        std::string text = s.name;
        double latest = 0.0;
        if (latest_value(s, latest)) {
            // Appended piece by piece: GCC 12 at -O3 misreads " " + string as an overlapping copy.
            text += ' ';
            text += format_number(latest);
        }
        draw_text(w, style.font, style.text_pixel, p.px + 32, ly, text);
    }
}

std::string readout_text(const Graph& g, const Plot& p) {
    const Widget& w = g.base;
    // Inverse of Plot::x, without its 0.5 because rounding down maps the whole slot to its index.
    // With slot 10 and view_start 2.5, a pointer 12 pixels into the plot gives 1.2 + 2.5 = 3.7, so
    // index 3, whose centre is at 10.
    double at = p.slot != 0.0 ? (g.hover_x - p.px) / p.slot + g.view_start : g.view_start;
    int idx = to_index(std::floor(at));
    std::string text;
    if (idx >= 0 && idx < static_cast<int>(g.x_labels.size())) text = g.x_labels[idx];
    // Inverse of Plot::y; w.y0 + 6 is p.py and has to follow it if the top margin changes. With a
    // range of 0 to 10 and ph 200, a pointer 50 pixels down reads 7.5.
    double v = p.hi - static_cast<double>(g.hover_y - w.y0 - 6) / p.ph * (p.hi - p.lo);
    text += "  v=" + format_number(v);
    for (const Series& s : g.series) {
        if (s.kind == SeriesKind::Line) {
            if (idx >= 0 && idx < static_cast<int>(s.values.size()))
                text += "  " + s.name + " " + format_number(s.values[idx]);
            continue;
        }
        // Checked for each series, as their lengths may differ: past its end a series is left out
        // of the readout while the others still appear.
        if (idx < 0 || idx >= static_cast<int>(s.candles.size())) continue;
        const Candle& c = s.candles[idx];
        text += "  O " + format_number(c.open) + " H " + format_number(c.high) + " L " +
                format_number(c.low) + " C " + format_number(c.close);
    }
    return text;
}

bool over_plot(const Graph& g, const Plot& p) {
    // Both edges count as inside. A plot with negative width or height can never satisfy both
    // bounds, so a widget too small for its margins shows no crosshair.
    return g.hovering && g.hover_x >= p.px && g.hover_x <= p.px + p.pw && g.hover_y >= p.py &&
           g.hover_y <= p.py + p.ph;
}

// The longest prefix of text no wider than limit pixels: whole characters, never parts.
std::string whole_characters_within(const XFontStruct* font, const std::string& text, int limit) {
    // Shortens a view from the end and measures again after each step, copying only the final
    // result. When nothing fits the result is empty, and paint_readout then draws no box at all.
    std::string_view kept = text;
    while (!kept.empty() && text_width(font, kept) > limit) kept.remove_suffix(1);
    return std::string(kept);
}

// The readout box: right of the pointer, pushed left to end 2 pixels inside the plot, but
// never left of x0 + 1; a text too wide for that keeps only the characters that fit.
void paint_readout(const Graph& g, const Style& style, const Plot& p, unsigned long axis,
                   unsigned long background) {
    const Widget& w = g.base;
    int right = p.px + p.pw - 10;  // the text's right edge at most
    int left = w.x0 + 1;
    std::string text = whole_characters_within(style.font, readout_text(g, p), right - left);
    if (text.empty()) return;
    int tw = text_width(style.font, text);
    // The box is tw + 8 wide. With the plot ending at 500, right is 490; a text of 100 at pointer
    // 450 starts at min(462, 390) = 390, and its box ends at 498.
    int bx = std::max(std::min(g.hover_x + 12, right - tw), left);
    // The fill comes before frame and text because the dashed lines are already drawn and would
    // otherwise run through the readout.
    fill_rectangle(w, background, bx, w.y0 + 12, tw + 8, 16);
    draw_rectangle(w, axis, bx, w.y0 + 12, tw + 8, 16);
    draw_text(w, style.font, style.text_pixel, bx + 4, w.y0 + 24, text);
}

void paint_crosshair(const Graph& g, const Style& style, const Plot& p, unsigned long axis,
                     unsigned long background) {
    const Widget& w = g.base;
    if (!over_plot(g, p)) return;
    set_line_style(w.display, w.gc, LineOnOffDash);
    draw_line(w, axis, g.hover_x, p.py, g.hover_x, p.py + p.ph);
    draw_line(w, axis, p.px, g.hover_y, p.px + p.pw, g.hover_y);
    // Solid lines return before the readout, so its frame is not dashed and the shared GC is not
    // left with dashes for later drawing.
    set_line_style(w.display, w.gc, LineSolid);
    paint_readout(g, style, p, axis, background);
}

// A deterministic linear congruential generator, so the demonstration looks the same on every run.
struct DemoRandom {
    std::uint32_t s = 12345;
    double next() {
        // The unsigned product wraps modulo 2^32, which is well defined. The result uses bits 16
        // to 30, as the low bits of such a generator repeat after short periods; dividing by 32767
        // gives 0 to 1, both ends included.
        s = s * 1103515245u + 12345u;
        return static_cast<double>((s >> 16) & 0x7FFF) / 32767.0;
    }
};

std::vector<double> moving_average(const std::vector<Candle>& candles, int points) {
    std::vector<double> out;
    for (int i = 0; i < static_cast<int>(candles.size()); ++i) {
        // The first averages use what is there: with points 5, index 2 averages candles 0 to 2.
        // The output thus has one value per candle and shares their indexes. points must be at
        // least 1, or the divisor below becomes 0.
        int from = std::max(0, i - (points - 1));
        double sum = 0.0;
        for (int j = from; j <= i; ++j) sum += candles[j].close;
        out.push_back(sum / (i - from + 1));
    }
    return out;
}

std::vector<std::string> half_hour_labels() {
    std::vector<std::string> labels;
    // From 570 minutes (9:30) to 1980 in steps of 30 makes 48 labels, one for each demonstration
    // candle.
    for (int m = 570; m <= 1980; m += 30) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%d:%02d", m / 60, m % 60);
        labels.push_back(buf);
    }
    return labels;
}

}  // namespace

std::vector<Candle> demo_candles() {
    DemoRandom rnd;
    std::vector<Candle> candles;
    double open = 100.0;
    for (int k = 0; k < 48; ++k) {
        Candle c;
        c.open = open;
        // Subtracting 0.46 instead of 0.5 makes the prices drift upwards: a step lies between
        // -1.84 and +2.16, on average about +0.16.
        c.close = open + (rnd.next() - 0.46) * 4;
        // High and low start from the ends of the body, so they always enclose it. Each call of
        // next() moves the generator on, so reordering these statements would change the whole
        // demonstration.
        c.high = std::max(c.open, c.close) + rnd.next() * 1.2;
        c.low = std::min(c.open, c.close) - rnd.next() * 1.2;
        candles.push_back(c);
        open = c.close;
    }
    return candles;
}

void init_graph(Graph& graph, Display* display, int screen, Window window, GC gc, StyleList* styles, int x,
                int y, int width, int height) {
    // Starting from a fresh Graph drops earlier series, view and callback when a graph is
    // initialised again. It must precede init_widget, whose result in base it would otherwise wipe
    // out.
    graph = Graph{};
    init_widget(graph.base, display, screen, window, gc, styles, x, y, width, height, "XGraph", "Graph");
    const Theme* theme = current_theme();
    graph.background_rgb = theme_colour_or(theme_slot(theme, ThemeSlot::background), Rgb{255, 255, 255});
    graph.grid_rgb = theme_colour_or(theme_slot(theme, ThemeSlot::border), Rgb{225, 225, 225});
    graph.axis_rgb = theme_colour_or(theme_slot(theme, ThemeSlot::muted), Rgb{150, 150, 150});

    Series demo;
    demo.name = "DEMO";
    demo.rgb = Rgb{60, 60, 60};
    demo.kind = SeriesKind::Candles;
    demo.candles = demo_candles();
    // This has to stay a copy: the next line still reads demo.candles for the moving average.
    graph.series.push_back(demo);
    add_series(graph, "MA(5)", Rgb{230, 126, 34}, moving_average(demo.candles, 5));
    graph.x_labels = half_hour_labels();
}

void add_series(Graph& graph, const std::string& name, Rgb colour, const std::vector<double>& values) {
    Series s;
    s.name = name;
    s.rgb = colour;
    s.kind = SeriesKind::Line;
    // Copied before push_back can reallocate graph.series, so the argument may even be the values
    // of a series already in this graph.
    s.values = values;
    graph.series.push_back(std::move(s));
}

void clear_series(Graph& graph) { graph.series.clear(); }

int data_length(const Graph& graph) {
    int n = 0;
    for (const Series& s : graph.series) n = std::max(n, series_count(s));
    return n;
}

double visible_count(const Graph& graph) {
    // Without series n is 0 and so is the result, whatever view_count holds; code that divides by
    // it needs a check, as in slot_width. view_count itself is not changed, so a larger stored
    // count takes effect again once the data grow.
    double n = data_length(graph);
    if (graph.view_count <= 0 || graph.view_count > n) return n;
    return graph.view_count;
}

double slot_width(const Graph& graph) {
    double pw = graph.base.x1 - graph.base.x0 - graph.axis_width - 8;
    double vis = visible_count(graph);
    // Without data the whole plot width is one slot. In a widget narrower than its margins the
    // result is zero or negative, which is why drag_to tests it before dividing.
    return vis > 0 ? pw / vis : pw;
}

ValueRange y_range(const Graph& graph) {
    // Passed on unchecked: for an empty or reversed range nice_step returns 0, so no ticks are
    // drawn.
    if (!graph.auto_range) return ValueRange{graph.fixed_min, graph.fixed_max};
    // The limits start crossed, so hi < lo after the loop means that no visible value was found.
    double lo = 1e300, hi = -1e300;
    int first = view_first(graph), last = view_last(graph);
    for (const Series& s : graph.series) {
        int to = std::min(last, drawn_count(s));
        for (int i = std::max(first, 0); i < to; ++i) {
            if (s.kind == SeriesKind::Line) {
                // The running limit stands first on purpose: std::min and std::max then keep it
                // when the sample is NaN, so gaps in the data do not spoil the range.
                lo = std::min(lo, s.values[i]);
                hi = std::max(hi, s.values[i]);
            } else {
                lo = std::min(lo, s.candles[i].low);
                hi = std::max(hi, s.candles[i].high);
            }
        }
    }
    if (hi < lo) return ValueRange{0.0, 1.0};
    // Visible values from 100 to 110 give a pad of 0.6 and so a range of about 99.4 to 110.6.
    double pad = (hi - lo) * 0.06 + 1e-9;
    ValueRange range{lo - pad, hi + pad};
    // Labels show two decimals, so a narrower range (all values equal, as after the first
    // sample) would only repeat one label; centre a range of one label step instead.
    if (range.hi - range.lo < min_label_step) {
        double mid = (lo + hi) / 2;
        range = ValueRange{mid - min_label_step / 2, mid + min_label_step / 2};
    }
    return range;
}

double nice_step(double range) {
    // Written as a negated comparison so that NaN is turned away too, along with zero and negative
    // ranges.
    if (!(range > 0) || !std::isfinite(range)) return 0.0;
    double raw = range / 6;
    // m is the power of ten at or below raw, so r lies between 1 and 10. A range of 11.2 gives raw
    // 1.87, m 1 and a step of 2; from 99.4 to 110.6 that makes the ticks 100, 102 and so on to
    // 110.
    double m = std::pow(10.0, std::floor(std::log10(raw)));
    double r = raw / m;
    double step = 10 * m;
    if (r < 1.5)
        step = m;
    else if (r < 3.5)
        step = 2 * m;
    else if (r < 7.5)
        step = 5 * m;
    // A finer step than the labels' two decimals would print the same label again.
    return std::max(step, min_label_step);
}

std::vector<double> tick_values(double lo, double hi, double step) {
    std::vector<double> ticks;
    if (!(step > 0) || !std::isfinite(step)) return ticks;
    // A step below the resolution of the values would never advance t.
    for (double t = std::ceil(lo / step) * step; t <= hi; t += step) {
        ticks.push_back(t);
        // The test comes after the push, so the first tick is kept even when t cannot advance. The
        // size limit bounds the work for a tiny step over a huge range.
        if (t + step == t || ticks.size() > 1000) break;
    }
    return ticks;
}

std::string format_number(double v) {
    char buf[400];  // fixed notation of the largest double needs 312 characters
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string text = buf;
    if (text.find('.') == std::string::npos) return text;  // inf, nan
    while (!text.empty() && text.back() == '0') text.pop_back();
    // Stripping zeros stops at the point, so whole numbers keep theirs: 100.00 becomes "100." and
    // then "100", while 2.50 becomes "2.5".
    if (!text.empty() && text.back() == '.') text.pop_back();
    // A tiny negative tick such as -1e-9 rounds to "-0", which reads as a real value.
    if (text == "-0") text = "0";
    return text;
}

void paint(Graph& graph) {
    Widget& w = graph.base;
    if (!w.visible) return;
    Style style = widget_style(w);
    unsigned long background = widget_pixel(w, graph.background_rgb);
    unsigned long grid = widget_pixel(w, graph.grid_rgb);
    unsigned long axis = widget_pixel(w, graph.axis_rgb);

    XSetForeground(w.display, w.gc, background);
    draw_panel(w.display, w.window, w.gc, style, graph.background_rgb, true, 1.0, w.x0, w.y0, w.x1, w.y1,
               true);

    // The GC may carry a wide line from an earlier widget; grid, candles and frames are thin.
    set_line_width(w, 1);
    // The order matters: the range gives the ticks, the ticks give the margin, and the margin
    // gives the plot. y_range does not depend on axis_width, so one pass is enough.
    ValueRange range = y_range(graph);
    std::vector<double> ticks = tick_values(range.lo, range.hi, nice_step(range.hi - range.lo));
    compute_axis_width(graph, style, ticks);
    Plot p = make_plot(graph);

    // Later steps paint over earlier ones: the grid lies under the series, the frame over both,
    // and the crosshair comes after all other plot content so that paint_crosshair can add it
    // alone.
    paint_grid(graph, style, p, ticks, grid);
    paint_series(graph, p);
    paint_index_axis(graph, style, p, axis);
    draw_rectangle(w, axis, p.px, p.py, p.pw, p.ph);
    paint_legend(graph, style, p);
    paint_crosshair(graph, style, p, axis, background);

    XSetForeground(w.display, w.gc, style.outline_pixel);
    // Whether the panel already has its rounded edge comes through the drawing layer's flag
    // (draw_panel gives no result); cleared here, so no later paint takes this panel's answer.
    if (panel_antialiased()) {
        set_panel_antialiased(false);
    } else {
        draw_rectangle(w, style.outline_pixel, w.x0, w.y0, w.x1 - w.x0, w.y1 - w.y0);
    }
    XFlush(w.display);
}

void paint_crosshair(const Graph& graph) {
    const Widget& w = graph.base;
    if (!w.visible) return;
    Style style = widget_style(w);
    set_line_width(w, 1);
    // make_plot uses the axis_width stored by the last paint, so the lines match the picture on
    // screen. Nothing is erased here: an older crosshair must be gone before this call.
    paint_crosshair(graph, style, make_plot(graph), widget_pixel(w, graph.axis_rgb),
                    widget_pixel(w, graph.background_rgb));
    XFlush(w.display);
}

namespace {

bool same_rgb(const Rgb& a, const Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

bool same_candles(const std::vector<Candle>& a, const std::vector<Candle>& b) {
    // The form with both ends returns false for different lengths instead of reading past the
    // shorter vector. A NaN is unequal to itself, so candles holding one count as changed.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Candle& x, const Candle& y) {
        return x.open == y.open && x.high == y.high && x.low == y.low && x.close == y.close;
    });
}

bool same_series(const Series& a, const Series& b) {
    return a.name == b.name && same_rgb(a.rgb, b.rgb) && a.kind == b.kind && a.values == b.values &&
           same_candles(a.candles, b.candles) && same_rgb(a.up_rgb, b.up_rgb) &&
           same_rgb(a.down_rgb, b.down_rgb);
}

bool same_place_and_look(const Widget& a, const Widget& b) {
    return a.display == b.display && a.window == b.window && a.styles == b.styles && a.x0 == b.x0 &&
           a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1 && a.style_name == b.style_name &&
           a.visible == b.visible && a.enabled == b.enabled;
}

}  // namespace

bool same_picture_but_crosshair(const Graph& a, const Graph& b) {
    // Leaves out the hover fields, which only move the crosshair, and the drag fields and
    // callback, which paint does not read. A new field that affects painting must be added here,
    // or two different pictures would count as the same.
    return same_place_and_look(a.base, b.base) &&
           std::equal(a.series.begin(), a.series.end(), b.series.begin(), b.series.end(), same_series) &&
           a.x_labels == b.x_labels && a.view_start == b.view_start && a.view_count == b.view_count &&
           a.auto_range == b.auto_range && a.fixed_min == b.fixed_min && a.fixed_max == b.fixed_max &&
           a.min_axis_width == b.min_axis_width && a.axis_width == b.axis_width &&
           a.x_label_height == b.x_label_height && same_rgb(a.background_rgb, b.background_rgb) &&
           same_rgb(a.grid_rgb, b.grid_rgb) && same_rgb(a.axis_rgb, b.axis_rgb);
}

bool press(Graph& graph, int x, int y, int pointer_button) {
    Widget& w = graph.base;
    if (!press_reaches(w, x, y)) return false;
    w.focused = true;
    int pw = w.x1 - w.x0 - graph.axis_width - 8;
    // The pointer's place as a fraction of the plot width: 100 pixels into a plot 400 wide gives
    // 0.25. Clamping makes a wheel turn over the value margin zoom about the left edge.
    double anchor =
        pw > 0 ? std::clamp(static_cast<double>(x - (w.x0 + graph.axis_width)) / pw, 0.0, 1.0) : 0.0;
    switch (pointer_button) {
        case 4:
            // 0.8 and 1.25 are reciprocal, so one step in and one out restore the visible count
            // unless a limit of zoom steps in.
            zoom(graph, 0.8, anchor);
            return true;
        case 5:
            zoom(graph, 1.25, anchor);
            return true;
        case 1:
            graph.drag_x = x;
            graph.dragging = true;
            // The pan is measured from the view at the press, not from the last move, so rounding
            // and clamping do not build up during a drag.
            graph.drag_start = graph.view_start;
            return true;
        default:
            return false;
    }
}

bool hover(Graph& graph, int x, int y) {
    // Must be taken before the new position is stored, as crosshair_shown reads the very fields
    // changed below.
    const bool shown = crosshair_shown(graph);
    const bool moved = x != graph.hover_x || y != graph.hover_y;
    graph.hovering = true;
    graph.hover_x = x;
    graph.hover_y = y;
    const bool shown_now = crosshair_shown(graph);
    return shown != shown_now || (shown_now && moved);
}

bool leave(Graph& graph) {
    bool shown = crosshair_shown(graph);
    graph.hovering = false;
    return shown;
}

bool crosshair_shown(const Graph& graph) { return over_plot(graph, make_plot(graph)); }

bool drag_to(Graph& graph, int x) {
    if (!graph.dragging) return false;
    const double view_start = graph.view_start;
    double vis = visible_count(graph);
    double slot = slot_width(graph);
    // Moving the pointer left shows later data: with slot 10, going from 300 to 250 adds 5 to the
    // start.
    double s = slot > 0 ? graph.drag_start + (graph.drag_x - x) / slot : graph.drag_start;
    s = std::min(s, std::max(0.0, data_length(graph) - vis));
    graph.view_start = std::max(s, 0.0);
    // Runs on every drag step, even one held at an end of the data; the return value alone tells
    // whether the view moved.
    notify_view(graph);
    return graph.view_start != view_start;
}

bool end_drag(Graph& graph) {
    if (!graph.dragging) return false;
    graph.dragging = false;
    return true;
}

bool key(Graph& graph, KeySym keysym) {
    if (!key_reaches(graph.base)) return false;
    double vis = visible_count(graph);
    double n = data_length(graph);
    switch (keysym) {
        case XK_plus:
        case XK_equal:
            zoom(graph, 0.8, 0.5);
            // Returns directly because zoom has already called notify_view; a break would report
            // the same change twice.
            return true;
        case XK_minus:
            zoom(graph, 1.25, 0.5);
            return true;
        case XK_r:
        case XK_R:
        case XK_Home:
            graph.view_start = 0;
            graph.view_count = n;
            break;
        case XK_Left:
            graph.view_start = std::max(0.0, graph.view_start - 0.1 * vis);
            break;
        case XK_Right:
            graph.view_start = std::min(graph.view_start + 0.1 * vis, std::max(0.0, n - vis));
            break;
        default:
            return false;
    }
    notify_view(graph);
    return true;
}

void zoom(Graph& graph, double factor, double anchor) {
    double n_all = data_length(graph);
    if (n_all < 1) return;
    double vis = visible_count(graph);
    // With fewer than 5 points the minimum exceeds the data: 3 points give n = 5, which
    // visible_count brings back to 3.
    double n = std::max(std::min(factor * vis, n_all), 5.0);
    graph.view_count = n;
    // Keeps the index under the anchor fixed. From 48 visible at start 0, factor 0.8 and anchor
    // 0.25 give n = 38.4 and s = 12 - 9.6 = 2.4; index 12 is under the anchor before and after.
    double s = anchor * vis + graph.view_start - anchor * n;
    // The upper limit goes first and 0 last, because n_all - n is negative when the data have
    // fewer than 5 points.
    s = std::min(s, n_all - n);
    graph.view_start = std::max(s, 0.0);
    notify_view(graph);
}

}  // namespace mosskit
