// A static text in a box: one line or word-wrapped lines, aligned by fractions, with "&"
// mnemonic markers stripped and an optional highlighted range. Takes no input.
#pragma once

#include <string>
#include <vector>

#include "shell/rgb.hpp"
#include "widgets/widget.hpp"

namespace mosskit {

struct Label {
    Widget base;
    double h_align = 0.0;  // 0 left, 0.5 centre, 1 right
    double v_align = 0.5;  // placement of the block of lines in the free height
    bool wrap = false;
    bool highlight = false;
    bool strip_mnemonics = true;
    int highlight_start = -1;  // a position in the stored text, "&" markers included
    int highlight_end = -1;    // exclusive
    Rgb disabled_rgb{140, 140, 140};
    Rgb highlight_rgb{160, 190, 230};
};

// kind "GtkLabel", text "Label"; the disabled colour comes from the theme's muted slot.
void init_label(Label& label, Display* display, int screen, Window window, GC gc, StyleList* styles, int x,
                int y, int width, int height);

// The lines as they will be drawn.
std::vector<std::string> wrap_lines(const Label& label);

void paint(const Label& label);

}  // namespace mosskit
