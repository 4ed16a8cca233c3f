// Photographs the application's own window and writes it as a PNG file.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mosskit {

// Reads the window's pixels (retrying up to three times while the picture is entirely
// black, i.e. not drawn yet) and writes them to `path`. The fallback size is used when
// the window's attributes cannot be read. The caller holds XLockDisplay around the call.
// On failure `error` says why and no file is written.
bool capture_window_rgb(Display* display, Window window, int fallback_width, int fallback_height,
                        const std::string& path, std::string& error);

// One attempt: XGetImage of the window's (0, 0, width, height) into `rgb` as RGB bytes.
// False when XGetImage fails; `all_black` tells whether every byte came out zero.
bool read_window_rgb(Display* display, Window window, int width, int height, std::vector<std::uint8_t>& rgb,
                     bool& all_black);

}  // namespace mosskit
