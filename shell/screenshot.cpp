// Frame capture: XGetImage of the off-screen frame in bands, pixels to RGB bytes by the
// visual's masks or its colormap, then the PNG.
#include "shell/screenshot.hpp"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "shell/pixel_format.hpp"
#include "shell/png_writer.hpp"
#include "shell/x_errors.hpp"

namespace mosskit {

namespace {

// Rows per XGetImage: bounded replies and memory, whatever the window's size.
constexpr int band_rows = 128;

// With `direct` the caller promises 32 bits per pixel, so pixel x starts 4 * x bytes into its row
// and is loaded in one step. Other layouts go through XGetPixel, which handles depth, padding and
// byte order itself.
unsigned long read_pixel(XImage* image, bool direct, int x, int y) {
    if (!direct) return XGetPixel(image, x, y);
    std::uint32_t word;
    // Copying four bytes needs no particular alignment of the image data. With 400 bytes per line,
    // pixel (2, 1) is read from offset 400 + 8 = 408.
    std::memcpy(&word, image->data + std::size_t(y) * image->bytes_per_line + 4 * std::size_t(x), 4);
    return word;
}

// Channels must already lie in 0 to 255: the casts keep only the low eight bits, so 256 would
// become 0.
void store(std::uint8_t* out, Rgb c) {
    out[0] = std::uint8_t(c.r);
    out[1] = std::uint8_t(c.g);
    out[2] = std::uint8_t(c.b);
}

// The usual 32-bit little-endian 0x00RRGGBB layout, copied byte by byte.
void rgb888_rows(XImage* image, int width, int height, std::uint8_t* out, std::size_t stride) {
    for (int y = 0; y < height; ++y) {
        // Rows start at multiples of bytes_per_line, not of 4 * width, because Xlib may pad them.
        const auto* row =
            reinterpret_cast<const std::uint8_t*>(image->data) + std::size_t(y) * image->bytes_per_line;
        std::uint8_t* dst = out + std::size_t(y) * stride;
        for (int x = 0; x < width; ++x, dst += 3, row += 4) {
            // The low byte comes first in memory: pixel 0x00112233 lies there as 33 22 11 00, so
            // red 0x11 is row[2] and the unused byte is skipped.
            dst[0] = row[2];
            dst[1] = row[1];
            dst[2] = row[0];
        }
    }
}

// Works from the pixel values and masks alone, without asking the server, so unlike colormap_rows
// it has no failure to report.
void masked_rows(const PixelFormat& format, XImage* image, bool direct, int width, int height,
                 std::uint8_t* out, std::size_t stride) {
    for (int y = 0; y < height; ++y) {
        std::uint8_t* dst = out + std::size_t(y) * stride;
        for (int x = 0; x < width; ++x, dst += 3)
            store(dst, colour_of(format, read_pixel(image, direct, x, y)));
    }
}

// Asks the colormap, in one request, for every pixel it has not answered yet.
bool learn_pixels(PixelColours& colours, const std::vector<unsigned long>& pixels, std::string& error) {
    std::vector<XColor> asked;
    for (unsigned long pixel : pixels) {
        if (colours.known.count(pixel)) continue;
        colours.known[pixel] = {0, 0, 0};  // a placeholder until the answer, so asked once
        XColor c{};
        c.pixel = pixel;
        asked.push_back(c);
    }
    if (asked.empty()) return true;
    // A pixel outside the colormap answers with BadValue, which must not end the process.
    XErrorTrap trap = begin_x_error_trap(colours.display);
    // The answers are written into `asked` itself, each beside the pixel it belongs to.
    XQueryColors(colours.display, colours.colormap, asked.data(), int(asked.size()));
    if (end_x_error_trap(trap)) {
        error = "XQueryColors failed";
        return false;
    }
    // X channels have 16 bits and the high byte is kept: 0xFFFF becomes 255 and 0x8000 becomes
    // 128. This replaces the black placeholders set above.
    for (const XColor& c : asked) colours.known[c.pixel] = {c.red >> 8, c.green >> 8, c.blue >> 8};
    return true;
}

// Runs over the band twice: the first pass collects its pixels so that learn_pixels can ask for
// the new ones together, the second looks the colours up. Both passes must go row by row, left to
// right, since the second only steps a pointer through the collected list.
bool colormap_rows(PixelColours& colours, XImage* image, bool direct, int width, int height,
                   std::uint8_t* out, std::size_t stride, std::string& error) {
    std::vector<unsigned long> pixels;
    pixels.reserve(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels.push_back(read_pixel(image, direct, x, y));
    if (!learn_pixels(colours, pixels, error)) return false;
    const unsigned long* pixel = pixels.data();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* dst = out + std::size_t(y) * stride;
        for (int x = 0; x < width; ++x, dst += 3) store(dst, colours.known[*pixel++]);
    }
    return true;
}

// Also true for an empty vector, so a picture of width or height 0 ends in the solid black error.
bool entirely_zero(const std::vector<std::uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// The background's colour, through the same conversion as the frame's pixels.
bool background_rgb(PixelColours& colours, unsigned long pixel, Rgb& colour, std::string& error) {
    if (const PixelFormat* format = visual_pixel_format(colours.visual)) {
        colour = colour_of(*format, pixel);
        return true;
    }
    // The answer stays in `colours.known`, so frame pixels of the background's value are not asked
    // for again.
    if (!learn_pixels(colours, {pixel}, error)) return false;
    colour = colours.known[pixel];
    return true;
}

bool capture_into(const FramePicture& picture, std::vector<std::uint8_t>& rgb, std::string& error) {
    PixelColours colours = pixel_colours(picture.display, picture.visual, picture.colormap);
    Rgb background{};
    if (!background_rgb(colours, picture.background, background, error)) return false;
    const std::size_t stride = 3 * std::size_t(picture.width);
    rgb.resize(stride * std::size_t(picture.height));
    // The whole picture gets the background first; the bands then overwrite only what the frame
    // covers.
    for (std::size_t i = 0; i < rgb.size(); i += 3) store(&rgb[i], background);

    // XGetImage fails on a rectangle that reaches outside the pixmap, so only the overlap is read.
    // An 800x600 frame in a 1000x500 window gives 800x500, and columns 800 to 999 keep the
    // background.
    const int width = std::min(picture.frame_width, picture.width);
    const int height = std::min(picture.frame_height, picture.height);
    // An empty width is kept from XGetImage, which rejects it. A height of 300 is read as bands of
    // 128, 128 and 44 rows.
    for (int y = 0; y < height && width > 0; y += band_rows) {
        const int rows = std::min(band_rows, height - y);
        XErrorTrap trap = begin_x_error_trap(picture.display);
        XImage* image = XGetImage(picture.display, picture.frame, 0, y, unsigned(width), unsigned(rows),
                                  AllPlanes, ZPixmap);
        bool failed = end_x_error_trap(trap);
        if (!image || failed) {
            if (image) XDestroyImage(image);
            // No image and no X error: Xlib could not allocate the image's memory.
            error = !image && !failed ? not_enough_memory_message : "XGetImage failed";
            return false;
        }
        // The band lands at its own row of the picture. The stride is the picture's, which exceeds
        // 3 * width when the window is wider than the frame.
        bool converted = image_rgb(colours, image, width, rows, &rgb[std::size_t(y) * stride], stride, error);
        // Released before the result is looked at, so a failed conversion does not keep the image.
        XDestroyImage(image);
        if (!converted) return false;
    }
    if (entirely_zero(rgb)) {
        error = "screenshot is solid black after retries";
        return false;
    }
    return true;
}

}  // namespace

PixelColours pixel_colours(Display* display, const Visual* visual, Colormap colormap) {
    PixelColours colours;
    colours.display = display;
    colours.visual = visual;
    colours.colormap = colormap;
    return colours;
}

bool image_rgb(PixelColours& colours, XImage* image, int width, int height, std::uint8_t* out,
               std::size_t stride, std::string& error) {
    // Both conditions are needed: read_pixel and rgb888_rows step four bytes per pixel, and
    // rgb888_rows expects blue first.
    bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    const PixelFormat* format = visual_pixel_format(colours.visual);
    if (format && direct && is_rgb888(*format)) {
        rgb888_rows(image, width, height, out, stride);
        return true;
    }
    if (format) {
        masked_rows(*format, image, direct, width, height, out, stride);
        return true;
    }
    // Without a pixel format for the visual, pixel values mean nothing until the colormap is
    // asked; this is the one path that can return false.
    return colormap_rows(colours, image, direct, width, height, out, stride, error);
}

bool capture_frame_rgb(const FramePicture& picture, std::vector<std::uint8_t>& rgb, std::string& error) {
    // The buffers are as large as the window: a large window may not get them.
    try {
        return capture_into(picture, rgb, error);
    } catch (const std::bad_alloc&) {
        // Leaves no half-filled picture behind. After the other failures `rgb` may still hold
        // partial rows, so use it only when the result is true.
        rgb = {};
        error = not_enough_memory_message;
        return false;
    }
}

bool write_frame_png(const FramePicture& picture, const std::string& path, std::string& error,
                     const PngWriteRules& rules) {
    std::vector<std::uint8_t> rgb;
    // The capture is complete before write_png sees the path, so a failed one leaves an existing
    // file as it was.
    if (!capture_frame_rgb(picture, rgb, error)) return false;
    return write_png(path, picture.width, picture.height, rgb.data(), error, rules);
}

}  // namespace mosskit
