// TextEntry: a single-line field edited in bytes, with caret, drag selection and scrolling.
#include "widgets/text_entry.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "draw/boxes.hpp"
#include "draw/styles.hpp"
#include "shell/themes.hpp"

namespace mosskit {

void init_text_entry(TextEntry& entry, Display* display, int screen, Window window, GC gc, StyleList* styles,
                     int x, int y, int width, int height, const std::string& text,
                     const std::string& placeholder) {
    entry = TextEntry{};
    init_widget(entry.base, display, screen, window, gc, styles, x, y, width, height, "GtkEntry", text);
    entry.placeholder = placeholder;
    entry.caret = entry.anchor = static_cast<int>(text.size());
    const Theme* theme = current_theme();
    auto slot = [theme](ThemeSlot s, Rgb fallback) {
        return theme_colour_or(theme_slot(theme, s), fallback);
    };
    entry.background_rgb = slot(ThemeSlot::background, {255, 255, 255});
    entry.disabled_background_rgb = slot(ThemeSlot::panel, {235, 235, 235});
    entry.focus_rgb = slot(ThemeSlot::accent, {60, 120, 200});
    entry.selection_rgb = slot(ThemeSlot::selection, {180, 205, 245});
    entry.placeholder_rgb = slot(ThemeSlot::muted, {150, 150, 150});
    entry.disabled_text_rgb = slot(ThemeSlot::muted, {140, 140, 140});
    entry.caret_rgb = slot(ThemeSlot::text, {20, 20, 20});
}

namespace {

int length(const TextEntry& e) { return static_cast<int>(e.base.text.size()); }

// Text inset on both sides; wider in the rounded look so text clears the corners.
int pad() {
    if (!rounded_active()) return 8;
    const RoundedStyle& rs = rounded_style();
    return static_cast<int>(std::lround(std::min(std::max(rs.base_radius, 0), 40) * rs.text_inset_factor));
}

// The widths of every prefix of a text, 0 .. its length, in one pass. The core fonts draw
// each byte at its own advance with no kerning, so a prefix measures what its characters
// measure one by one; each distinct byte is measured once, so a long text costs its length
// and not the square of it.
std::vector<int> prefix_widths(const XFontStruct* font, std::string_view text) {
    std::array<int, 256> advance;
    advance.fill(-1);
    std::vector<int> widths(text.size() + 1, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        int& width = advance[static_cast<unsigned char>(text[i])];
        if (width < 0) width = text_width(font, text.substr(i, 1));
        widths[i + 1] = widths[i] + width;
    }
    return widths;
}

int prefix_width_with(const XFontStruct* font, const std::string& text, int n) {
    if (n <= 0) return 0;
    std::size_t count = std::min(static_cast<std::size_t>(n), text.size());
    return prefix_widths(font, std::string_view(text).substr(0, count)).back();
}

// Where the text starts, given the width of the whole text.
int text_x_for(const TextEntry& e, int whole_width) {
    int x = e.base.x0 + pad();
    if (e.alignment == TextAlignment::Left || e.base.text.empty()) return x;
    int space = (e.base.x1 - e.base.x0) - 2 * pad() - whole_width;
    if (space > 0) x += e.alignment == TextAlignment::Centre ? space / 2 : space;
    return x;
}

bool has_selection(const TextEntry& e) { return e.anchor != e.caret; }

// Positions assigned from outside may not fit a text that was replaced directly.
void clamp_positions(TextEntry& e) {
    e.caret = std::clamp(e.caret, 0, length(e));
    e.anchor = std::clamp(e.anchor, 0, length(e));
}

void delete_selection(TextEntry& e) {
    int a = std::min(e.caret, e.anchor);
    int b = std::max(e.caret, e.anchor);
    e.base.text.erase(a, b - a);
    e.caret = e.anchor = a;
}

bool printable(char c) { return c >= 32 && c <= 126; }
bool digit(char c) { return c >= '0' && c <= '9'; }

char apply_case(CaseMode mode, char c) {
    if (mode == CaseMode::Upper && c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (mode == CaseMode::Lower && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
}

bool move_caret(TextEntry& e, KeySym keysym) {
    int lo = std::min(e.caret, e.anchor);
    int hi = std::max(e.caret, e.anchor);
    switch (keysym) {
        case XK_Left:
            e.caret = has_selection(e) ? lo : std::max(e.caret - 1, 0);
            break;
        case XK_Right:
            e.caret = has_selection(e) ? hi : std::min(e.caret + 1, length(e));
            break;
        case XK_Home:
            e.caret = 0;
            break;
        case XK_End:
            e.caret = length(e);
            break;
        default:
            return false;
    }
    e.anchor = e.caret;
    ensure_caret_visible(e);
    return true;
}

// BackSpace and Delete; false when there was nothing to delete.
bool erase(TextEntry& e, bool backwards) {
    if (has_selection(e)) {
        delete_selection(e);
    } else if (backwards && e.caret >= 1) {
        e.base.text.erase(e.caret - 1, 1);
        --e.caret;
    } else if (!backwards && e.caret < length(e)) {
        e.base.text.erase(e.caret, 1);
    } else {
        return false;
    }
    return true;
}

void insert_typed(TextEntry& e, const char* typed) {
    if (has_selection(e)) delete_selection(e);
    // The key text is at most 31 characters; never read past that.
    for (int i = 0; i < 31 && typed[i] != '\0'; ++i) {
        char c = typed[i];
        if (!printable(c) || (e.digits_only && !digit(c))) continue;
        c = apply_case(e.case_mode, c);
        if (e.max_length > 0 && length(e) >= e.max_length) break;
        e.base.text.insert(static_cast<std::size_t>(e.caret), 1, c);
        ++e.caret;
    }
}

}  // namespace

int prefix_width(const TextEntry& entry, int n) {
    return prefix_width_with(widget_style(entry.base).font, entry.base.text, n);
}

int text_x(const TextEntry& entry) {
    const XFontStruct* font = widget_style(entry.base).font;
    return text_x_for(entry, prefix_width_with(font, entry.base.text, length(entry)));
}

void ensure_caret_visible(TextEntry& entry) {
    int cw = entry.caret <= 0 ? 0 : prefix_width(entry, entry.caret);
    int avail = (entry.base.x1 - entry.base.x0) - 2 * pad();
    if (cw - entry.scroll > avail) entry.scroll = cw - avail;
    if (entry.scroll > cw) entry.scroll = cw;
    if (entry.scroll < 0) entry.scroll = 0;
}

int nearest_position(const TextEntry& entry, int x) {
    const std::vector<int> widths = prefix_widths(widget_style(entry.base).font, entry.base.text);
    int target = x - text_x_for(entry, widths.back()) + entry.scroll;
    int best = 0;
    int best_distance = std::abs(target);
    for (int i = 1; i <= length(entry); ++i) {
        int distance = std::abs(widths[i] - target);
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

bool press(TextEntry& entry, int x, int y, int pointer_button) {
    if (!accept_press(entry.base, x, y, pointer_button == 1)) return false;
    entry.caret_shown = true;
    clamp_positions(entry);
    int p = nearest_position(entry, x);
    if (entry.select_all_on_press) {
        entry.anchor = 0;
        entry.caret = length(entry);
    } else {
        entry.caret = entry.anchor = p;
    }
    entry.drag_selecting = true;
    ensure_caret_visible(entry);
    return true;
}

bool drag_to(TextEntry& entry, int x) {
    if (!entry.drag_selecting) return false;
    const int caret = entry.caret, anchor = entry.anchor, scroll = entry.scroll;
    clamp_positions(entry);
    entry.caret = nearest_position(entry, x);
    ensure_caret_visible(entry);
    return entry.caret != caret || entry.anchor != anchor || entry.scroll != scroll;
}

bool end_drag(TextEntry& entry) {
    if (!entry.drag_selecting) return false;
    entry.drag_selecting = false;
    return true;
}

bool key(TextEntry& entry, KeySym keysym, const char* typed) {
    if (!key_reaches(entry.base)) return false;
    entry.caret_shown = true;
    clamp_positions(entry);
    // Return and keypad Enter differ only in bit 7.
    if ((keysym & ~static_cast<KeySym>(0x80)) == XK_Return) {
        notify(entry.on_enter);
        return true;
    }
    if (move_caret(entry, keysym)) return true;
    if (!entry.editable) return false;
    if (keysym == XK_BackSpace || keysym == XK_Delete) {
        if (!erase(entry, keysym == XK_BackSpace)) return true;  // nothing to delete: no notification
    } else if (typed == nullptr || !printable(typed[0])) {
        return false;
    } else {
        insert_typed(entry, typed);
    }
    entry.anchor = entry.caret;
    ensure_caret_visible(entry);
    notify(entry.on_change);
    return true;
}

void set_text(TextEntry& entry, const std::string& text) {
    std::string kept;
    for (char c : text) {
        if (entry.digits_only && !digit(c)) continue;
        kept += apply_case(entry.case_mode, c);
    }
    if (entry.max_length > 0 && static_cast<int>(kept.size()) > entry.max_length)
        kept.resize(entry.max_length);
    entry.base.text = kept;
    entry.caret = entry.anchor = length(entry);
    entry.scroll = 0;
    ensure_caret_visible(entry);
}

namespace {

void paint_box(const TextEntry& e, const Style& s) {
    const Widget& w = e.base;
    Style box = s;
    box.fill_rgb = w.enabled ? e.background_rgb : e.disabled_background_rgb;
    box.fill_pixel = static_cast<std::uint32_t>(widget_pixel(w, box.fill_rgb));
    fill_box(w.display, w.window, w.gc, box, w.x0, w.y0, w.x1, w.y1);
    if (!w.focused) {
        outline_box(w.display, w.window, w.gc, s, w.x0, w.y0, w.x1, w.y1);
        return;
    }
    Style ring = s;
    ring.outline_rgb = e.focus_rgb;
    ring.outline_pixel = static_cast<std::uint32_t>(widget_pixel(w, e.focus_rgb));
    ring.line_width = 2;
    outline_box(w.display, w.window, w.gc, ring, w.x0, w.y0, w.x1, w.y1);
}

// The selection band is kept to the same inner band the characters are clipped to, so a
// scrolled selection never paints over a neighbouring widget.
void paint_selection(const TextEntry& e, const std::vector<int>& widths, int tx, int caret, int anchor) {
    const Widget& w = e.base;
    if (anchor == caret || (!w.focused && e.hide_selection)) return;
    int a = std::min(caret, anchor);
    int b = std::max(caret, anchor);
    int xa = std::max(tx + widths[a] - e.scroll, w.x0 + 3);
    int xb = std::min(tx + widths[b] - e.scroll, w.x1 - 3);
    fill_rectangle(w, widget_pixel(w, e.selection_rgb), xa, w.y0 + 4, xb - xa, w.y1 - w.y0 - 8);
}

// Draws text from x character by character, each at its place in the whole text (`widths`
// are its prefix widths); only characters that lie wholly in the inner band x0 + 3 .. x1 - 3
// are drawn, so nothing reaches past the box and no character is cut in half.
void paint_clipped(const Widget& w, const XFontStruct* font, unsigned long pixel, int x, int baseline,
                   const std::string& text, const std::vector<int>& widths, bool masked) {
    for (int i = 0; i < static_cast<int>(text.size()); ++i) {
        int xi = x + widths[i];
        if (xi >= w.x0 + 3 && xi + (widths[i + 1] - widths[i]) <= w.x1 - 3)
            draw_text(w, font, pixel, xi, baseline, std::string(1, masked ? '*' : text[i]));
    }
}

void paint_characters(const TextEntry& e, const Style& s, const std::vector<int>& widths, int tx,
                      int baseline) {
    const Widget& w = e.base;
    unsigned long pixel = w.enabled ? s.text_pixel : widget_pixel(w, e.disabled_text_rgb);
    paint_clipped(w, s.font, pixel, tx - e.scroll, baseline, w.text, widths, e.password && !e.reveal);
}

void paint_caret(const TextEntry& e, const std::vector<int>& widths, int tx, int caret) {
    const Widget& w = e.base;
    if (!w.focused || !w.enabled || !e.caret_shown) return;
    int cx = tx + widths[caret] - e.scroll;
    // The focus ring leaves a 2-pixel line width behind; the caret is one pixel wide.
    set_line_width(w, 1);
    draw_line(w, widget_pixel(w, e.caret_rgb), cx, w.y0 + 5, cx, w.y1 - 5);
}

}  // namespace

void paint(const TextEntry& entry) {
    const Widget& w = entry.base;
    if (!w.visible || w.display == nullptr) return;
    // Positions kept within the text even when it was assigned directly.
    int caret = std::clamp(entry.caret, 0, length(entry));
    int anchor = std::clamp(entry.anchor, 0, length(entry));
    Style s = widget_style(w);
    paint_box(entry, s);
    // One pass of prefix widths serves the whole paint.
    const std::vector<int> widths = prefix_widths(s.font, w.text);
    int tx = text_x_for(entry, widths.back());
    paint_selection(entry, widths, tx, caret, anchor);
    int baseline = centred_baseline(w.y0, w.y1 - w.y0, font_ascent(s.font), font_descent(s.font));
    if (!w.text.empty())
        paint_characters(entry, s, widths, tx, baseline);
    else
        paint_clipped(w, s.font, widget_pixel(w, entry.placeholder_rgb), tx, baseline, entry.placeholder,
                      prefix_widths(s.font, entry.placeholder), false);
    paint_caret(entry, widths, tx, caret);
    XFlush(w.display);
}

}  // namespace mosskit
