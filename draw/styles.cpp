// Styles, the font cache and the text-width cache.
#include "draw/styles.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

#include "draw/colour_cache.hpp"
#include "shell/x_errors.hpp"

namespace mosskit {

namespace {

// Orders entries by connection first and by name second, so one font name loaded on two displays
// gives two entries. The separation matters because a font id belongs to the connection that
// loaded it.
struct FontKeyLess {
    bool operator()(const std::pair<Display*, std::string>& a,
                    const std::pair<Display*, std::string>& b) const {
        // std::less gives a total order even for unrelated pointers, which a bare < does not
        // promise and std::map depends on.
        if (a.first != b.first) return std::less<Display*>()(a.first, b.first);
        return a.second < b.second;
    }
};

using FontCache = std::map<std::pair<Display*, std::string>, XFontStruct*, FontKeyLess>;

FontCache& font_cache() {
    static FontCache cache;
    return cache;
}

constexpr std::size_t width_cache_limit = 8192;

std::unordered_map<std::string, int>& width_cache() {
    static std::unordered_map<std::string, int> cache;
    return cache;
}

std::size_t& bytes_asked() {
    static std::size_t bytes = 0;
    return bytes;
}

int measure(const XFontStruct* font, std::string_view text) {
    // The explicit length lets the view be a slice without a terminating zero; the cast is there
    // because XTextWidth takes a non-const pointer.
    return XTextWidth(const_cast<XFontStruct*>(font), text.data(), static_cast<int>(text.size()));
}

// The font id tells fonts apart; the zero byte keeps "12"+"3x" apart from "1"+"23x".
std::string width_key(const XFontStruct* font, std::string_view text) {
    std::string key = std::to_string(font->fid);
    key.push_back('\0');
    key.append(text);
    return key;
}

XFontStruct* load_with_fallbacks(Display* display, const std::string& font_name) {
    // An empty name goes straight to "fixed"; each fallback is requested only when the names
    // before it gave nothing.
    XFontStruct* font = font_name.empty() ? nullptr : load_font(display, font_name);
    if (!font) font = load_font(display, "fixed");
    if (!font) font = load_font(display, "helvetica");
    return font;
}

void report_missing_font(const std::string& font_name) {
    std::string tried = font_name.empty() ? "" : font_name + ", ";
    std::printf("Failed to load any font (tried: %sfixed, helvetica)\n", tried.c_str());
    std::fflush(stdout);
}

}  // namespace

void add_style(StyleList& list, const std::string& name, Rgb fill, Rgb alt_fill, Rgb outline, Rgb text,
               int radius, int line_width, const std::string& font_name) {
    Style style;
    style.name = name;
    style.radius = radius;
    // A negative width would reach the server as a huge unsigned value.
    style.line_width = static_cast<unsigned int>(std::max(line_width, 0));
    style.fill_rgb = fill;
    style.alt_fill_rgb = alt_fill;
    style.outline_rgb = outline;
    style.text_rgb = text;
    style.has_rgb = true;
    style.fill_pixel = alloc_colour(list.display, list.screen, fill);
    style.alt_fill_pixel = alloc_colour(list.display, list.screen, alt_fill);
    style.outline_pixel = alloc_colour(list.display, list.screen, outline);
    style.text_pixel = alloc_colour(list.display, list.screen, text);
    style.font = load_with_fallbacks(list.display, font_name);
    // The style is still a local here, so leaving early keeps a style without a font out of the
    // list.
    if (!style.font) {
        report_missing_font(font_name);
        return;
    }
    list.styles.push_back(std::move(style));
}

Style find_style(StyleList& list, const std::string& name) {
    if (!name.empty()) {
        for (const Style& style : list.styles)
            if (style.name == name) return style;
    }
    if (list.styles.empty()) return Style{};
    // The index is checked at each use because it is a plain public field. With two styles, a
    // `current` of 2 is reset to 0 and the first style is returned.
    if (list.current < 0 || list.current >= static_cast<int>(list.styles.size())) {
        list.current = 0;
        return list.styles.front();
    }
    return list.styles[static_cast<std::size_t>(list.current)];
}

XFontStruct* load_font(Display* display, const std::string& name) {
    if (name.empty()) return nullptr;
    // Read once, so that the lookup and the later store follow the same decision.
    const bool caching = !caching_disabled();
    auto key = std::make_pair(display, name);
    if (caching) {
        auto hit = font_cache().find(key);
        if (hit != font_cache().end()) return hit->second;
    }
    const XErrorTrap trap = begin_x_error_trap(display);
    XFontStruct* font = XLoadQueryFont(display, name.c_str());
    // The trap is ended on the left of && so that it ends even when no font came back. A font that
    // arrives together with a trapped error is freed and treated as not loaded.
    if (end_x_error_trap(trap) && font) {
        XFreeFont(display, font);
        font = nullptr;
    }
    // Failures are not stored, so a missing name is requested from the server again on the next
    // call.
    if (font && caching) font_cache().emplace(std::move(key), font);
    return font;
}

int text_width(const XFontStruct* font, std::string_view text) {
    // Counted before the early returns, so cache hits and calls without a font are included.
    bytes_asked() += text.size();
    if (!font) return 8 * static_cast<int>(text.size());
    if (caching_disabled()) return measure(font, text);
    std::string key = width_key(font, text);
    auto& cache = width_cache();
    auto hit = cache.find(key);
    if (hit != cache.end()) return hit->second;
    const int width = measure(font, text);
    // Tested only on a miss and before the insert: the map can grow to 8193 entries, and the next
    // miss then clears it and starts again with one. Clearing is harmless to callers because
    // widths are returned by value.
    if (cache.size() > width_cache_limit) cache.clear();
    cache.emplace(std::move(key), width);
    return width;
}

std::string fit_text(const Style& style, const std::string& text, int max_width) {
    if (max_width <= 0) return "";
    if (text_width(style.font, text) <= max_width) return text;
    const int ellipsis = text_width(style.font, "...");
    std::string shown = text;
    // When even the dots are too wide, a bare prefix is returned. Without a font the dots take 24
    // pixels, so a limit of 20 turns "abcdef" into "ab" (16 pixels).
    if (max_width < ellipsis) {
        while (!shown.empty() && text_width(style.font, shown) > max_width) shown.pop_back();
        return shown;
    }
    // Drops one byte at a time from the end until the rest plus dots fits. Without a font,
    // "abcdefgh" (64 pixels) in 40 pixels ends as "ab...", exactly 40. Every step measures the
    // whole candidate again, which adds to bytes_asked.
    while (!shown.empty()) {
        if (text_width(style.font, shown + "...") <= max_width) return shown + "...";
        shown.pop_back();
    }
    // Reached when not even one byte fits beside the dots; the dots alone do fit, as the branch
    // above handled narrower limits.
    return "...";
}

int font_height(const Style& style) { return style.font ? style.font->ascent + style.font->descent : 0; }

std::size_t text_width_cache_entries() { return width_cache().size(); }

std::size_t text_width_bytes_asked() { return bytes_asked(); }

}  // namespace mosskit
