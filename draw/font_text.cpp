// UTF-8 to the bytes of a Latin-1 (or plain ASCII) core font.
#include "draw/font_text.hpp"

#include <X11/Xatom.h>

#include <vector>

#include "shell/utf8.hpp"

namespace mosskit {
namespace {

struct CharsetEntry {
    Display* display;
    Font fid;
    bool latin1;
};

// Fonts stay loaded until the display goes, so the answer for a font id keeps.
std::vector<CharsetEntry>& charset_cache() {
    static std::vector<CharsetEntry> cache;
    return cache;
}

bool ask_latin1(Display* display, const XFontStruct* font) {
    // Only atoms that exist can name a font's charset: one round trip for all five.
    char* names[] = {const_cast<char*>("CHARSET_REGISTRY"), const_cast<char*>("CHARSET_ENCODING"),
                     const_cast<char*>("ISO8859"), const_cast<char*>("iso8859"), const_cast<char*>("1")};
    Atom atoms[5] = {};
    XInternAtoms(display, names, 5, True, atoms);
    if (atoms[0] == None || atoms[1] == None || atoms[4] == None) return false;
    unsigned long registry = 0;
    unsigned long encoding = 0;
    XFontStruct* f = const_cast<XFontStruct*>(font);
    if (!XGetFontProperty(f, atoms[0], &registry) || !XGetFontProperty(f, atoms[1], &encoding)) return false;
    bool iso8859 = registry != None && (registry == atoms[2] || registry == atoms[3]);
    return iso8859 && encoding == atoms[4];
}

}  // namespace

bool font_is_latin1(Display* display, const XFontStruct* font) {
    if (!display || !font) return false;
    for (const CharsetEntry& e : charset_cache())
        if (e.display == display && e.fid == font->fid) return e.latin1;
    bool latin1 = ask_latin1(display, font);
    charset_cache().push_back({display, font->fid, latin1});
    return latin1;
}

std::string font_text_from_utf8(std::string_view utf8, bool latin1) {
    std::string text;
    text.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        Utf8Char c = next_utf8(utf8, at);
        bool ascii = c.valid && c.code >= 0x20 && c.code <= 0x7E;
        bool upper_half = c.valid && latin1 && c.code >= 0xA0 && c.code <= 0xFF;
        text += ascii || upper_half ? static_cast<char>(c.code) : '?';
        at += c.length;
    }
    return text;
}

}  // namespace mosskit
