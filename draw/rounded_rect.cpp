// Rasterizing and caching of the anti-aliased rounded boxes.
#include "draw/rounded_rect.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "shell/themes.hpp"

namespace mosskit {

namespace {

// Turns a box spec into pixels and keeps the results for reuse. For pixels outside the plain
// interior, the signed distance to the rounded outline yields coverage, border share and shadow
// strength, and a pixel function packs these either with straight alpha or as an opaque colour
// over the backdrop. cached_rounded_image renders the alpha form once per distinct spec, and
// blend_over later lays such pixels over a destination. The cache and the render count are static
// and unlocked, so callers must stay on one thread.
int round_half_away(double v) { return static_cast<int>(std::lround(v)); }

int clamp_byte(int v) { return std::clamp(v, 0, 255); }

// Clamping keeps a channel that is out of range from spilling into its neighbour's bits.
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

// Eases from 0 to 1 with no slope at either end: 0.25 gives 0.15625, 0.5 gives 0.5.
double smooth(double u) {
    if (u <= 0) return 0;
    if (u >= 1) return 1;
    return u * u * (3 - 2 * u);
}

// Signed distance to a rounded box of half size (hw, hh) centred at the origin.
double box_distance(double px, double py, double hw, double hh, double r) {
    // Distances are taken from the rectangle spanned by the corner centres. With hw = hh = 10 and
    // r = 4, the point (10, 0) gives qx = 4 and qy = -6, hence 4 + 0 - 4 = 0: on the outline.
    // Inside is negative.
    double qx = std::abs(px) - (hw - r);
    double qy = std::abs(py) - (hh - r);
    double ox = std::max(qx, 0.0);
    double oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}

// Gradient colour of box row y; margin rows take the end colours.
Rgb row_colour(const RoundRectSpec& s, int y) {
    double t = 0;
    // A box one row high would divide by zero here, so it keeps t = 0 and the top colour.
    if (s.height >= 2) t = std::clamp(static_cast<double>(y) / (s.height - 1), 0.0, 1.0);
    return mix(s.top, s.bottom, t);
}

// True where a pixel is sure to be the bare row colour, clear of corners and border, so the
// distance maths can be skipped. With width 20, radius 5 and border 1, columns 6 to 13 qualify.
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
    // Sampled at the pixel's centre, hence the half.
    double px = x + 0.5 - hw;
    double d = box_distance(px, y + 0.5 - hh, hw, hh, r);
    double shadow = 0;
    if (s.opacity > 0) {
        double ds = box_distance(px, y - s.shadow_offset + 0.5 - hh, hw, hh, r);
        // A blur of 0 still gets a band of one pixel, which also avoids dividing by zero.
        double band = s.shadow_blur > 0 ? s.shadow_blur : 1;
        // The shadow fades across the band centred on its shifted outline: with a blur of 8 it is
        // full 4 pixels inside, half on the outline and gone 4 pixels outside.
        shadow = s.opacity * smooth(0.5 - ds / band);
    }
    // A pixel centred on the outline is half covered; half a pixel further in it is full.
    double coverage = std::clamp(0.5 - d, 0.0, 1.0);
    Rgb fill = row;
    int b = s.border_width;
    // The edge colour grows toward the outline: with b = 2, a distance of -2 gives none of it, -1
    // half and 0 all.
    if (b > 0 && d > -b) fill = mix(fill, s.edge, std::clamp((d + b) / b, 0.0, 1.0));
    return {shadow, coverage, fill};
}

std::uint32_t translucent_pixel(const PixelParts& p) {
    double c = p.coverage;
    // The box lies over its shadow: shadow 0.4 and coverage 0.5 give 0.4 * 0.5 + 0.5 = 0.7. The
    // shadow is black, so the fill is scaled by 0.5 / 0.7 and blending by alpha restores its true
    // share.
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

// interior_alpha must equal the alpha that `pixel` would produce at full coverage, or the shortcut
// for the interior would show as a seam.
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
            // A run ends where coverage stops or opacity changes: alphas 0, 90, 200, 255, 255, 0
            // give a translucent run over columns 1 to 2 and an opaque one over 3 to 4, with
            // exclusive ends.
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
    // A font height of 50 counts as 40; a factor of 0.5 makes that 20, and a box 100 by 30 then
    // caps it at 15.
    int r = std::min(std::max(st.base_radius, font_height), 40);
    double factor = (height >= 90 || width >= 300) ? st.large_radius_factor : st.small_radius_factor;
    r = round_half_away(r * factor);
    return std::max(std::min(r, std::min(width, height) / 2), 0);
}

bool rounded_hit(int px, int py, int x0, int y0, int x1, int y1, int radius) {
    if (px < x0 || px > x1 || py < y0 || py > y1) return false;
    if (!rounded_active()) return true;
    int l = std::min(std::min(x1 - x0, y1 - y0) / 2, radius);
    // Moves a coordinate to the nearest corner centre, or leaves it alone between them. In a box
    // from (0, 0) to (100, 40) with radius 10, the point (1, 1) is measured from (10, 10): 81 + 81
    // exceeds 100, a miss, while (4, 4) gives 72, a hit.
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

// A new field that affects the pixels must be compared here, or the cache would hand one box's
// image to another; anything hashed must be compared too.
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

// The margin has to hold the shifted, blurred shadow on any side, or it would be cut off; an
// offset of -3 and a blur of 8 give 13.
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
    // The map can reach 1025 images; the next miss drops them all, and with them every reference
    // returned before.
    if (cache.size() > cache_limit) cache.clear();
    return *cache.emplace(spec, std::move(image)).first->second;
}

std::size_t rounded_cache_size() { return rounded_image_cache().size(); }
std::size_t rounded_images_rendered() { return render_counter(); }
// Ends the life of every image handed out by reference; the render count carries on.
void clear_rounded_cache() { rounded_image_cache().clear(); }

std::uint32_t blend_over(std::uint32_t p, std::uint32_t q) {
    std::uint32_t a = p >> 24;
    if (a == 255) return p & 0xFFFFFF;
    if (a == 0) return q & 0xFFFFFF;
    std::uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        std::uint32_t pc = p >> shift & 0xFF, qc = q >> shift & 0xFF;
        // The weights add up to 255, so a channel never overflows into the next. Division
        // truncates: 200 at alpha 128 over 100 gives 38300 / 255 = 150.
        result |= (pc * a + qc * (255 - a)) / 255 << shift;
    }
    return result;
}

}  // namespace mosskit
