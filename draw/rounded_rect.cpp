// Rasterizing, caching and compositing of the anti-aliased rounded boxes.
#include "draw/rounded_rect.hpp"

#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "draw/frame_canvas.hpp"
#include "shell/pixel_format.hpp"
#include "shell/x_errors.hpp"
#include "shell/themes.hpp"

namespace mosskit {

namespace {

int round_half_away(double v) { return static_cast<int>(std::lround(v)); }

int clamp_byte(int v) { return std::clamp(v, 0, 255); }

std::uint32_t pack(int a, Rgb c) {
    return static_cast<std::uint32_t>(clamp_byte(a)) << 24 |
           static_cast<std::uint32_t>(clamp_byte(c.r)) << 16 |
           static_cast<std::uint32_t>(clamp_byte(c.g)) << 8 | static_cast<std::uint32_t>(clamp_byte(c.b));
}

Rgb mix(Rgb from, Rgb to, double k) {
    return {round_half_away(from.r + (to.r - from.r) * k), round_half_away(from.g + (to.g - from.g) * k),
            round_half_away(from.b + (to.b - from.b) * k)};
}

Rgb scale(Rgb c, double k) {
    return {round_half_away(c.r * k), round_half_away(c.g * k), round_half_away(c.b * k)};
}

double smooth(double u) {
    if (u <= 0) return 0;
    if (u >= 1) return 1;
    return u * u * (3 - 2 * u);
}

// Signed distance to a rounded box of half size (hw, hh) centred at the origin.
double box_distance(double px, double py, double hw, double hh, double r) {
    double qx = std::abs(px) - (hw - r);
    double qy = std::abs(py) - (hh - r);
    double ox = std::max(qx, 0.0);
    double oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}

// Gradient colour of box row y; margin rows take the end colours.
Rgb row_colour(const RoundRectSpec& s, int y) {
    double t = 0;
    if (s.height >= 2) t = std::clamp(static_cast<double>(y) / (s.height - 1), 0.0, 1.0);
    return mix(s.top, s.bottom, t);
}

bool plain_interior(const RoundRectSpec& s, int x, int y) {
    int r = s.radius, b = s.border_width;
    return r < x && x < s.width - r - 1 && b < y && y < s.height - b - 1 && b < x && x < s.width - b - 1;
}

// What one box pixel is made of: shadow strength, coverage and fill colour.
struct PixelParts {
    double shadow;
    double coverage;
    Rgb fill;
};

PixelParts pixel_parts(const RoundRectSpec& s, int x, int y, Rgb row) {
    double hw = s.width / 2.0, hh = s.height / 2.0, r = s.radius;
    double px = x + 0.5 - hw;
    double d = box_distance(px, y + 0.5 - hh, hw, hh, r);
    double shadow = 0;
    if (s.opacity > 0) {
        double ds = box_distance(px, y - s.shadow_offset + 0.5 - hh, hw, hh, r);
        double band = s.shadow_blur > 0 ? s.shadow_blur : 1;
        shadow = s.opacity * smooth(0.5 - ds / band);
    }
    double coverage = std::clamp(0.5 - d, 0.0, 1.0);
    Rgb fill = row;
    int b = s.border_width;
    if (b > 0 && d > -b) fill = mix(fill, s.edge, std::clamp((d + b) / b, 0.0, 1.0));
    return {shadow, coverage, fill};
}

std::uint32_t translucent_pixel(const PixelParts& p) {
    double c = p.coverage;
    double a = p.shadow * (1 - c) + c;
    if (a <= 0) return 0;
    if (c <= 0) return pack(round_half_away(255 * p.shadow), {0, 0, 0});
    return pack(round_half_away(255 * a), scale(p.fill, c / a));
}

std::uint32_t opaque_pixel(const PixelParts& p, Rgb backdrop) {
    Rgb shadowed = scale(backdrop, 1 - p.shadow);
    if (p.coverage <= 0) return pack(0, shadowed);
    return pack(0, mix(shadowed, p.fill, p.coverage));
}

template <typename PixelFn>
RoundedImage rasterize(const RoundRectSpec& s, int interior_alpha, PixelFn pixel) {
    RoundedImage img;
    img.pad = rounded_pad(s);
    img.width = s.width + 2 * img.pad;
    img.height = s.height + 2 * img.pad;
    img.pixels.resize(static_cast<std::size_t>(img.width) * img.height);
    std::uint32_t* out = img.pixels.data();
    for (int j = 0; j < img.height; ++j) {
        int y = j - img.pad;
        Rgb row = row_colour(s, y);
        std::uint32_t interior = pack(interior_alpha, row);
        for (int i = 0; i < img.width; ++i) {
            int x = i - img.pad;
            *out++ = plain_interior(s, x, y) ? interior : pixel(pixel_parts(s, x, y, row));
        }
    }
    return img;
}

// Blending touches only the covered pixels, and the opaque ones need no backdrop.
std::vector<PixelRun> covered_runs(const RoundedImage& img) {
    std::vector<PixelRun> runs;
    for (int j = 0; j < img.height; ++j) {
        const std::uint32_t* row = img.pixels.data() + static_cast<std::size_t>(j) * img.width;
        for (int i = 0; i < img.width;) {
            std::uint32_t a = row[i] >> 24;
            if (a == 0) {
                ++i;
                continue;
            }
            bool translucent = a != 255;
            int end = i + 1;
            while (end < img.width && (row[end] >> 24) != 0 && ((row[end] >> 24) != 255) == translucent)
                ++end;
            runs.push_back({j, i, end, translucent});
            i = end;
        }
    }
    return runs;
}

using ImageCache = std::unordered_map<RoundRectSpec, std::unique_ptr<RoundedImage>, RoundRectSpecHash>;

ImageCache& rounded_image_cache() {
    static ImageCache cache;
    return cache;
}

std::size_t& render_counter() {
    static std::size_t count = 0;
    return count;
}

constexpr std::size_t cache_limit = 1024;

bool same(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

void mix_hash(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

void mix_rgb(std::size_t& h, Rgb c) {
    mix_hash(h, static_cast<std::size_t>(c.r) << 16 ^ static_cast<std::size_t>(c.g) << 8 ^
                    static_cast<std::size_t>(c.b));
}

}  // namespace

int corner_radius(int width, int height, int font_height) {
    const RoundedStyle& st = rounded_style();
    int r = std::min(std::max(st.base_radius, font_height), 40);
    double factor = (height >= 90 || width >= 300) ? st.large_radius_factor : st.small_radius_factor;
    r = round_half_away(r * factor);
    return std::max(std::min(r, std::min(width, height) / 2), 0);
}

bool rounded_hit(int px, int py, int x0, int y0, int x1, int y1, int radius) {
    if (px < x0 || px > x1 || py < y0 || py > y1) return false;
    if (!rounded_active()) return true;
    int l = std::min(std::min(x1 - x0, y1 - y0) / 2, radius);
    auto nearest = [l](int v, int lo, int hi) {
        if (v < lo + l) return lo + l;
        if (v >= hi - l) return hi - l;
        return v;
    };
    int cx = nearest(px, x0, x1);
    int cy = nearest(py, y0, y1);
    if (radius <= 0) return true;
    long dx = px - cx, dy = py - cy;
    return dx * dx + dy * dy <= static_cast<long>(l) * l;
}

bool operator==(const RoundRectSpec& a, const RoundRectSpec& b) {
    return a.width == b.width && a.height == b.height && a.radius == b.radius &&
           a.border_width == b.border_width && a.shadow_offset == b.shadow_offset &&
           a.shadow_blur == b.shadow_blur && a.opacity == b.opacity && same(a.top, b.top) &&
           same(a.bottom, b.bottom) && same(a.edge, b.edge) && same(a.backdrop, b.backdrop);
}

std::size_t RoundRectSpecHash::operator()(const RoundRectSpec& s) const {
    std::size_t h = 0;
    for (int v : {s.width, s.height, s.radius, s.border_width, s.shadow_offset, s.shadow_blur})
        mix_hash(h, static_cast<std::size_t>(static_cast<unsigned>(v)));
    mix_hash(h, std::hash<double>{}(s.opacity));
    for (Rgb c : {s.top, s.bottom, s.edge, s.backdrop}) mix_rgb(h, c);
    return h;
}

int rounded_pad(const RoundRectSpec& spec) {
    if (spec.opacity > 0) return std::abs(spec.shadow_offset) + spec.shadow_blur + 2;
    return 2;
}

RoundedImage render_rounded_argb(const RoundRectSpec& spec) {
    RoundedImage img = rasterize(spec, 255, translucent_pixel);
    img.runs = covered_runs(img);
    return img;
}

RoundedImage render_rounded_opaque(const RoundRectSpec& spec) {
    return rasterize(spec, 0, [&spec](const PixelParts& p) { return opaque_pixel(p, spec.backdrop); });
}

const RoundedImage& cached_rounded_image(const RoundRectSpec& spec) {
    ImageCache& cache = rounded_image_cache();
    auto found = cache.find(spec);
    if (found != cache.end()) return *found->second;
    auto image = std::make_unique<RoundedImage>(render_rounded_argb(spec));
    ++render_counter();
    if (cache.size() > cache_limit) cache.clear();
    return *cache.emplace(spec, std::move(image)).first->second;
}

std::size_t rounded_cache_size() { return rounded_image_cache().size(); }
std::size_t rounded_images_rendered() { return render_counter(); }
void clear_rounded_cache() { rounded_image_cache().clear(); }

namespace {

struct Rect {
    int x0, y0, x1, y1;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

bool drawable_size(Display* display, Drawable drawable, int& width, int& height) {
    Window root;
    int x, y;
    unsigned w = 0, h = 0, border, depth;
    XErrorTrap trap = begin_x_error_trap(display);
    Status ok = XGetGeometry(display, drawable, &root, &x, &y, &w, &h, &border, &depth);
    bool failed = end_x_error_trap(trap) || !ok;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return !failed;
}

XImage* read_area(Display* display, Drawable drawable, const Rect& r) {
    XErrorTrap trap = begin_x_error_trap(display);
    XImage* read = XGetImage(display, drawable, r.x0, r.y0, r.width(), r.height(), AllPlanes, ZPixmap);
    if (end_x_error_trap(trap) && read) {
        XDestroyImage(read);
        read = nullptr;
    }
    return read;
}

// The screen's pixel format where it is not 0x00RRGGBB, the client's own layout; else nullptr.
const PixelFormat* converting_format(Display* display) {
    const PixelFormat* format = visual_pixel_format(DefaultVisual(display, DefaultScreen(display)));
    return format && !is_rgb888(*format) ? format : nullptr;
}

// Wraps the caller's buffer in an XImage just long enough to put it; the buffer stays ours.
// `pixels` are 0x00RRGGBB and become the visual's own pixels on the way (in place).
bool put_pixels(Display* display, Drawable drawable, GC gc, std::uint32_t* pixels, int width, int height,
                int x, int y) {
    if (const PixelFormat* format = converting_format(display))
        rgb888_to_pixels(*format, pixels, static_cast<std::size_t>(width) * height);
    int screen = DefaultScreen(display);
    XImage* img = XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                               ZPixmap, 0, reinterpret_cast<char*>(pixels), width, height, 32, 0);
    if (!img) return false;
    img->byte_order = LSBFirst;
    XPutImage(display, drawable, gc, img, 0, 0, x, y, width, height);
    img->data = nullptr;
    XDestroyImage(img);
    return true;
}

// A pixel read back, as 0x00RRGGBB.
std::uint32_t read_pixel(XImage* read, bool direct, const PixelFormat* format, int col, int row) {
    std::uint32_t q;
    if (direct) {
        const char* at = read->data + static_cast<std::ptrdiff_t>(row) * read->bytes_per_line + col * 4;
        std::memcpy(&q, at, 4);
    } else {
        q = static_cast<std::uint32_t>(XGetPixel(read, col, row));
    }
    return format ? rgb888_of(*format, q) : q;
}

// The image's pixels over the read destination, for the clipped rectangle.
std::vector<std::uint32_t> composite(const RoundedImage& img, int ox, int oy, const Rect& clip, XImage* read,
                                     const PixelFormat* format) {
    bool direct = read->bits_per_pixel == 32 && read->byte_order == LSBFirst;
    std::vector<std::uint32_t> out(static_cast<std::size_t>(clip.width()) * clip.height());
    std::uint32_t* dst = out.data();
    for (int row = 0; row < clip.height(); ++row) {
        const std::uint32_t* src =
            img.pixels.data() + static_cast<std::size_t>(clip.y0 + row - oy) * img.width + (clip.x0 - ox);
        for (int col = 0; col < clip.width(); ++col) {
            std::uint32_t p = src[col];
            *dst++ =
                (p >> 24) == 255 ? p & 0xFFFFFF : blend_over(p, read_pixel(read, direct, format, col, row));
        }
    }
    return out;
}

// Blends over pixels read back from the drawable, whose size is known; an unreadable
// destination (not viewable, partly off screen) gets the box over the assumed backdrop.
bool read_back_blit(Display* display, Drawable drawable, GC gc, const RoundRectSpec& spec,
                    const RoundedImage& img, int ox, int oy, int dw, int dh) {
    Rect clip{std::max(ox, 0), std::max(oy, 0), std::min(ox + img.width, dw), std::min(oy + img.height, dh)};
    if (clip.width() <= 0 || clip.height() <= 0) return true;
    FrameCanvas* canvas = frame_canvas_for(display, drawable);
    if (XImage* read = read_area(display, drawable, clip)) {
        std::vector<std::uint32_t> out = composite(img, ox, oy, clip, read, converting_format(display));
        XDestroyImage(read);
        if (canvas)
            record_composite(*canvas, img, ox, oy, clip.x0, clip.y0, clip.width(), clip.height(), out.data());
        return put_pixels(display, drawable, gc, out.data(), clip.width(), clip.height(), clip.x0, clip.y0);
    }
    RoundedImage opaque = render_rounded_opaque(spec);
    if (canvas) note_unknown(display, drawable, ox, oy, ox + opaque.width, oy + opaque.height);
    return put_pixels(display, drawable, gc, opaque.pixels.data(), opaque.width, opaque.height, ox, oy);
}

}  // namespace

std::uint32_t blend_over(std::uint32_t p, std::uint32_t q) {
    std::uint32_t a = p >> 24;
    if (a == 255) return p & 0xFFFFFF;
    if (a == 0) return q & 0xFFFFFF;
    std::uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        std::uint32_t pc = p >> shift & 0xFF, qc = q >> shift & 0xFF;
        result |= (pc * a + qc * (255 - a)) / 255 << shift;
    }
    return result;
}

bool blit_rounded(Display* display, Drawable drawable, GC gc, int x0, int y0, int x1, int y1, int radius,
                  Rgb top, Rgb bottom, Rgb edge, double opacity_scale, std::optional<Rgb> backdrop) {
    int w = x1 - x0, h = y1 - y0;
    if (w <= 2 || h <= 2) return false;
    int screen = DefaultScreen(display);
    // Byte-wide channels or wider: a shallower screen cannot show the blends.
    if (!visual_pixel_format(DefaultVisual(display, screen)) || DefaultDepth(display, screen) < 24)
        return false;

    const RoundedStyle& st = rounded_style();
    RoundRectSpec spec;
    spec.width = w;
    spec.height = h;
    spec.radius = std::max(std::min(radius, std::min(w, h) >> 1), 0);
    spec.border_width = st.border_width;
    spec.shadow_offset = st.shadow_offset;
    spec.shadow_blur = st.shadow_blur;
    spec.opacity = opacity_scale * st.shadow_alpha;
    spec.top = top;
    spec.bottom = bottom;
    spec.edge = edge;
    spec.backdrop = backdrop.value_or(st.base_colour);
    const RoundedImage& img = cached_rounded_image(spec);

    int ox = x0 - img.pad, oy = y0 - img.pad;
    if (FrameCanvas* canvas = frame_canvas_for(display, drawable)) {
        FrameBox box{ox, oy, ox + img.width, oy + img.height, false};
        box.read_back = !composite_on_canvas(*canvas, img, spec, ox, oy);
        canvas->boxes.push_back(box);
        if (!box.read_back) return true;
        return read_back_blit(display, drawable, gc, spec, img, ox, oy, canvas->width, canvas->height);
    }
    int dw = 0, dh = 0;
    if (!drawable_size(display, drawable, dw, dh)) return false;
    return read_back_blit(display, drawable, gc, spec, img, ox, oy, dw, dh);
}

}  // namespace mosskit
