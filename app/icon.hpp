// The program's own icon, drawn in code so the window and the installed files show the
// same picture and no image file needs to be kept in step with it.
#pragma once

#include <cstdint>
#include <vector>

namespace taskheat {

// The sizes the icon is installed and announced in.
inline constexpr int icon_sizes[] = {16, 32, 48};

// The icon at `size` pixels square (a multiple of 16): size * size * 3 bytes of RGB,
// rows top to bottom. Any other size gives an empty vector.
std::vector<std::uint8_t> icon_rgb(int size);

}  // namespace taskheat
