// A dark tile with four bars in heat colours on a base line: the picture is laid out on a
// 16-pixel grid and scaled by whole pixels, so every size stays sharp without smoothing.
#include "app/icon.hpp"

#include <cstddef>

namespace taskheat {

namespace {

struct Rgb8 {
    std::uint8_t r, g, b;
};

struct Bar {
    int left, right, top;  // grid columns left..right, rows top..12
    Rgb8 colour;
};

constexpr int grid = 16;
constexpr int bar_bottom = 12;
constexpr int base_row = 13;
constexpr Rgb8 tile{24, 28, 36};
constexpr Rgb8 rim{70, 78, 96};
constexpr Rgb8 base{120, 128, 146};
constexpr Bar bars[] = {
    {3, 4, 10, {255, 214, 80}},
    {6, 7, 7, {255, 160, 50}},
    {9, 10, 3, {240, 90, 45}},
    {12, 13, 8, {205, 45, 60}},
};

Rgb8 grid_colour(int col, int row) {
    if (col == 0 || row == 0 || col == grid - 1 || row == grid - 1) return rim;
    if (row == base_row && col >= 2 && col <= 13) return base;
    for (const Bar& bar : bars)
        if (col >= bar.left && col <= bar.right && row >= bar.top && row <= bar_bottom) return bar.colour;
    return tile;
}

}  // namespace

std::vector<std::uint8_t> icon_rgb(int size) {
    if (size < grid || size % grid != 0) return {};
    int scale = size / grid;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(size) * size * 3);
    std::size_t at = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            Rgb8 c = grid_colour(x / scale, y / scale);
            rgb[at++] = c.r;
            rgb[at++] = c.g;
            rgb[at++] = c.b;
        }
    }
    return rgb;
}

}  // namespace taskheat
