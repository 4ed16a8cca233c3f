// A rectangle of pixels by its corners, the one the drawing layer works in.
#pragma once

#include <algorithm>

namespace mosskit {

// Columns x0 .. x1 - 1 and rows y0 .. y1 - 1.
struct Area {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// The part of `area` inside (0, 0) - (width, height).
inline Area clipped_to(const Area& area, int width, int height) {
    return {std::max(area.x0, 0), std::max(area.y0, 0), std::min(area.x1, width), std::min(area.y1, height)};
}

}  // namespace mosskit
