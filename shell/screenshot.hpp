// Photographs the application's window from its finished off-screen frame and writes it as
// a PNG file, on any visual.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/png_writer.hpp"
#include "shell/rgb.hpp"

namespace mosskit {

// What the window shows: the frame copied to its (0, 0), the background pixel elsewhere.
// The frame is a pixmap, so it can be read whole wherever the window lies on the screen.
struct FramePicture {
    Display* display = nullptr;
    Drawable frame = 0;
    int frame_width = 0, frame_height = 0;
    int width = 0, height = 0;  // the window's size, which is the picture's
    unsigned long background = 0;
    const Visual* visual = nullptr;  // of the window and the frame
    Colormap colormap = 0;
};

// Turns pixel values into colours: through the visual's masks on TrueColor, through the
// colormap otherwise (DirectColor too: its pixels index colormap entries channel by
// channel). Each distinct pixel is asked for once, in one XQueryColors per batch.
struct PixelColours {
    Display* display = nullptr;
    const Visual* visual = nullptr;
    Colormap colormap = 0;
    std::unordered_map<unsigned long, Rgb> known;  // the colormap's answers so far
};

PixelColours pixel_colours(Display* display, const Visual* visual, Colormap colormap);

// Writes the RGB bytes of the image's (0, 0, width, height) to `out`, rows `stride` bytes
// apart. False, with `error` "XQueryColors failed", when the colormap cannot be read.
bool image_rgb(PixelColours& colours, XImage* image, int width, int height, std::uint8_t* out,
               std::size_t stride, std::string& error);

// The picture as width * height * 3 RGB bytes. False with `error` set when the frame cannot
// be read ("XGetImage failed"), its colours cannot be found, it is entirely black
// ("screenshot is solid black after retries": a frame that was never painted), or the memory
// for it cannot be had (not_enough_memory_message).
bool capture_frame_rgb(const FramePicture& picture, std::vector<std::uint8_t>& rgb, std::string& error);

// Captures the picture and writes it to `path` (write_png, under its rules); a capture that
// fails writes no file.
bool write_frame_png(const FramePicture& picture, const std::string& path, std::string& error,
                     const PngWriteRules& rules = {});

}  // namespace mosskit
