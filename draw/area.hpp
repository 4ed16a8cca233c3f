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

inline bool overlaps(const Area& a, const Area& b) {
    return !a.empty() && !b.empty() && a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

inline Area intersection(const Area& a, const Area& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// The smallest area holding both; an empty one adds nothing.
inline Area united(const Area& a, const Area& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Whether every pixel of `inner` lies in `outer`; an empty area lies anywhere.
inline bool contains(const Area& outer, const Area& inner) {
    return inner.empty() ||
           (inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1);
}

}  // namespace mosskit
