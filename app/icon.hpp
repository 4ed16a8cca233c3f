// The program's own icon, drawn in code so the window and the installed files show the
// same picture and no image file needs to be kept in step with it.
#pragma once

#include <cstdint>
#include <vector>

namespace taskheat {

// The sizes the window announces in its icon property; larger ones would make every start
// send far more over a slow link, and menus and docks take theirs from the icon theme.
inline constexpr int announced_icon_sizes[] = {16, 32, 48};

// The sizes installed into the icon theme (hicolor), for panels and for application grids.
inline constexpr int installed_icon_sizes[] = {16, 32, 48, 64, 128, 256};

// The icon at `size` pixels square (a multiple of 16): size * size * 3 bytes of RGB,
// rows top to bottom. Any other size gives an empty vector.
std::vector<std::uint8_t> icon_rgb(int size);

}  // namespace taskheat
