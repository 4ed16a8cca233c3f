// Label: aligned, optionally wrapped text with mnemonic stripping and one highlighted range.
#include "widgets/label.hpp"

#include <X11/Xlib.h>

#include "draw/boxes.hpp"
#include "draw/styles.hpp"
#include "shell/themes.hpp"

namespace mosskit {

// Fills in a label's defaults and paints its text inside the widget's box. Painting fetches the
// widget style once, lets wrap_with strip markers and break lines with it, then places the block
// of lines by the two alignment fractions. wrap_lines goes through the same wrap_with, so both see
// the same line breaks while the label and its style stay unchanged. Painting does not modify the
// label.
void init_label(Label& label, Display* display, int screen, Window window, GC gc, StyleList* styles, int x,
                int y, int width, int height) {
    init_widget(label.base, display, screen, window, gc, styles, x, y, width, height, "GtkLabel", "Label");
    label.h_align = 0.0;
    label.v_align = 0.5;
    label.wrap = false;
    label.highlight = false;
    label.strip_mnemonics = true;
    label.highlight_start = -1;
    label.highlight_end = -1;
    label.disabled_rgb = theme_colour_or(theme_slot(current_theme(), ThemeSlot::muted), Rgb{140, 140, 140});
    label.highlight_rgb = Rgb{160, 190, 230};
}

namespace {

// "&&" stands for "&"; a single "&" marks the next character and is dropped.
std::string strip_markers(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            // Both ampersands are consumed here, so "a&&b" gives "a&b". A single one, even as the
            // last character, matches neither branch and adds nothing.
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '&') {
            out += '&';
            ++i;
        }
    }
    return out;
}

std::vector<std::string> split_at_spaces(const std::string& s) {
    // Starting with one empty word keeps back() valid and gives an empty text one word. Two spaces
    // in a row leave an empty word between them, which restores the double gap when words are
    // rejoined.
    std::vector<std::string> words(1);
    for (char c : s) {
        if (c == ' ')
            words.emplace_back();
        else
            words.back() += c;
    }
    return words;
}

int free_width(const Label& label, const Style& style) {
    return (label.base.x1 - label.base.x0) - 2 * text_inset(font_height(style.font));
}

std::vector<std::string> wrap_with(const Label& label, const Style& style) {
    std::string s = label.strip_mnemonics ? strip_markers(label.base.text) : label.base.text;
    if (!label.wrap) return {s};
    int limit = free_width(label, style);
    std::vector<std::string> lines;
    std::string line;
    for (const std::string& word : split_at_spaces(s)) {
        std::string candidate = line.empty() ? word : line + " " + word;
        // A word on an empty line is taken unmeasured, so one wider than the limit gets its own
        // line instead of pushing an empty one first. With 6-pixel characters and a limit of 60,
        // "hello world" measures 66 and breaks in two.
        if (line.empty() || text_width(style.font, candidate) <= limit) {
            line = candidate;
        } else {
            lines.push_back(line);
            line = word;
        }
    }
    lines.push_back(line);
    return lines;
}

void paint_highlight(const Label& label, const Style& style, int x, int line_top, int lh) {
    const std::string& text = label.base.text;
    int start = label.highlight_start;
    int end = label.highlight_end;
    // substr throws when the start lies past the end of the text; an end past it is merely cut
    // short.
    if (start < 0 || start >= end || start > static_cast<int>(text.size())) return;
    int prefix = text_width(style.font, text.substr(0, start));
    int part = text_width(style.font, text.substr(start, end - start));
    if (part <= 0 || lh <= 2) return;
    const Widget& w = label.base;
    const unsigned long pixel = widget_pixel(w, label.highlight_rgb);
    fill_rectangle(w, pixel, x + prefix, line_top + 1, part, lh - 2);
}

}  // namespace

std::vector<std::string> wrap_lines(const Label& label) { return wrap_with(label, widget_style(label.base)); }

void paint(const Label& label) {
    const Widget& w = label.base;
    if (!w.visible || w.display == nullptr) return;
    Style s = widget_style(w);
    if (!w.enabled) set_text_colour(w, s, label.disabled_rgb);
    std::vector<std::string> lines = wrap_with(label, s);
    int lh = s.font ? font_height(s.font) + 2 : 14;
    int p = text_inset(font_height(s.font));
    int limit = free_width(label, s);
    int count = static_cast<int>(lines.size());
    // Two 14-pixel lines in a 40-pixel box leave 12 free, so a fraction of 0.5 starts the block 6
    // pixels down.
    int top = w.y0 + static_cast<int>(((w.y1 - w.y0) - count * lh) * label.v_align);
    for (int i = 0; i < count; ++i) {
        int line_top = top + i * lh;
        if (line_top + lh > w.y1) break;
        int width = text_width(s.font, lines[i]);
        int x = w.x0 + p + static_cast<int>((limit - width) * label.h_align);
        // Text wider than the limit makes the free space negative; the clamp keeps its beginning
        // at the left inset.
        if (x < w.x0 + p) x = w.x0 + p;
        // The band is filled before the text is drawn, so the characters stay on top of it.
        if (label.highlight && count == 1) paint_highlight(label, s, x, line_top, lh);
        draw_text(w, s.font, s.text_pixel, x, line_top + font_ascent(s.font), lines[i]);
    }
    XFlush(w.display);
}

}  // namespace mosskit
