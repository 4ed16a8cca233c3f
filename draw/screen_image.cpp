// Conversion to the screen's pixels and the one XPutImage of the drawing layer.
#include "draw/screen_image.hpp"

#include <X11/Xutil.h>

#include <vector>

namespace mosskit {

const PixelFormat* converting_format(Display* display) {
    const PixelFormat* format = visual_pixel_format(DefaultVisual(display, DefaultScreen(display)));
    return format && !is_rgb888(*format) ? format : nullptr;
}

bool put_rgb888_image(Display* display, Drawable drawable, GC gc, const std::uint32_t* words, int width,
                      int height, int x, int y) {
    std::vector<std::uint32_t> converted;
    const std::uint32_t* pixels = words;
    if (const PixelFormat* format = converting_format(display)) {
        converted.assign(words, words + static_cast<std::size_t>(width) * height);
        rgb888_to_pixels(*format, converted.data(), converted.size());
        pixels = converted.data();
    }
    const int screen = DefaultScreen(display);
    // The image only borrows the words: its data pointer is taken back before it is freed.
    XImage* image = XCreateImage(display, DefaultVisual(display, screen),
                                 static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<std::uint32_t*>(pixels)),
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (!image) return false;
    image->byte_order = LSBFirst;
    XPutImage(display, drawable, gc, image, 0, 0, x, y, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    image->data = nullptr;
    XDestroyImage(image);
    return true;
}

}  // namespace mosskit
