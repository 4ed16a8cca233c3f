// Rasterizing, caching and compositing of the anti-aliased rounded boxes.
#include "draw/rounded_rect.hpp"

namespace mosskit {

int corner_radius(int, int, int) { return 0; }
bool rounded_hit(int, int, int, int, int, int, int) { return true; }
bool operator==(const RoundRectSpec&, const RoundRectSpec&) { return false; }
std::size_t RoundRectSpecHash::operator()(const RoundRectSpec&) const { return 0; }
int rounded_pad(const RoundRectSpec&) { return 2; }
RoundedImage render_rounded_argb(const RoundRectSpec&) { return {}; }
RoundedImage render_rounded_opaque(const RoundRectSpec&) { return {}; }
const RoundedImage& cached_rounded_image(const RoundRectSpec&) {
    static RoundedImage none;
    return none;
}
std::size_t rounded_cache_size() { return 0; }
std::size_t rounded_images_rendered() { return 0; }
void clear_rounded_cache() {}
bool blit_rounded(Display*, Drawable, GC, int, int, int, int, int, Rgb, Rgb, Rgb, double,
                  std::optional<Rgb>) {
    return false;
}

}  // namespace mosskit
