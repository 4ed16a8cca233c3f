// Window capture: XGetImage on a 24-bit TrueColor visual (pixels 0x00RRGGBB) to RGB bytes.
#include "shell/screenshot.hpp"

#include <X11/Xutil.h>

#include <chrono>
#include <thread>

#include "shell/png_writer.hpp"
#include "shell/x_errors.hpp"

namespace mosskit {

namespace {

constexpr int capture_attempts = 3;
constexpr auto settle_time = std::chrono::milliseconds(300);

void window_size(Display* display, Window window, int& width, int& height) {
    XWindowAttributes attributes{};
    XErrorTrap trap = begin_x_error_trap(display);
    Status got = XGetWindowAttributes(display, window, &attributes);
    bool failed = end_x_error_trap(trap);
    if (got && !failed) {
        width = attributes.width;
        height = attributes.height;
    }
}

// Red from bits 16-23, green 8-15, blue 0-7; the visual's masks are not consulted.
void store_pixel(std::uint8_t* out, unsigned long pixel) {
    out[0] = std::uint8_t(pixel >> 16);
    out[1] = std::uint8_t(pixel >> 8);
    out[2] = std::uint8_t(pixel);
}

void convert_image(XImage* image, int width, int height, std::uint8_t* out) {
    // The usual 32-bit little-endian layout is read directly; anything else through XGetPixel.
    bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int y = 0; y < height; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint8_t*>(image->data) + std::size_t(y) * image->bytes_per_line;
        for (int x = 0; x < width; ++x, out += 3) {
            if (direct) {
                const std::uint8_t* p = row + 4 * std::size_t(x);
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
            } else {
                store_pixel(out, XGetPixel(image, x, y));
            }
        }
    }
}

bool entirely_zero(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes)
        if (b != 0) return false;
    return true;
}

}  // namespace

bool read_window_rgb(Display* display, Window window, int width, int height, std::vector<std::uint8_t>& rgb,
                     bool& all_black) {
    // A window partly off screen (or unmapped) makes XGetImage fail with BadMatch;
    // the trap keeps that from reaching Xlib's default handler, which would exit.
    XErrorTrap trap = begin_x_error_trap(display);
    XImage* image = XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    bool failed = end_x_error_trap(trap);
    if (!image || failed) {
        if (image) XDestroyImage(image);
        return false;
    }
    rgb.assign(std::size_t(width) * std::size_t(height) * 3, 0);
    convert_image(image, width, height, rgb.data());
    XDestroyImage(image);
    all_black = entirely_zero(rgb);
    return true;
}

bool capture_window_rgb(Display* display, Window window, int fallback_width, int fallback_height,
                        const std::string& path, std::string& error) {
    int width = fallback_width;
    int height = fallback_height;
    window_size(display, window, width, height);

    std::vector<std::uint8_t> rgb;
    bool all_black = true;
    for (int attempt = 1; attempt <= capture_attempts && all_black; ++attempt) {
        XSync(display, False);  // let the server process everything the application drew
        std::this_thread::sleep_for(settle_time);
        if (!read_window_rgb(display, window, width, height, rgb, all_black)) {
            error = "XGetImage failed";
            return false;
        }
    }
    if (all_black) {
        error = "screenshot is solid black after retries";
        return false;
    }
    return write_png(path, width, height, rgb.data(), error);
}

}  // namespace mosskit
