// Text for the 8-bit core fonts: they draw bytes, so UTF-8 text must first become
// one byte per character of the font's own charset.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <string_view>

namespace mosskit {

// True when the font's CHARSET_REGISTRY is ISO8859 and its CHARSET_ENCODING is 1: a
// font pattern may leave the charset open, and the server may pick another. Asked of
// the server once per font.
bool font_is_latin1(Display* display, const XFontStruct* font);

// UTF-8 text as one byte per character: U+0020..U+007E as itself, U+00A0..U+00FF as its
// Latin-1 byte when `latin1`, every other character, control and invalid byte as '?'.
std::string font_text_from_utf8(std::string_view utf8, bool latin1);

}  // namespace mosskit
