// Makes texts safe to print on a terminal and lines them up by columns, not bytes.
#include "shell/console_name.hpp"

#include <locale.h>
#include <wchar.h>

#include "shell/unicode_class.hpp"
#include "shell/utf8.hpp"

namespace mosskit {
namespace {

bool is_control(char32_t code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

// U+2028 and U+2029 break the line on some terminals.
bool is_separator(char32_t code) { return code == 0x2028 || code == 0x2029; }

// Characters that move, hide or change what is printed around them: controls, format
// characters (a right-to-left override would reorder the rest of a report's row), the line
// and paragraph separators, and a combining mark with nothing of the name to sit on.
bool is_unsafe(char32_t code, bool first) {
    return is_control(code) || is_format_character(code) || is_separator(code) ||
           (first && is_combining_mark(code));
}

// wcwidth reads the character tables of the thread's locale; the program's own locale
// may be "C", so widths come from a UTF-8 locale made once for this alone.
locale_t utf8_locale() {
    static const locale_t locale = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
            if (locale_t made = newlocale(LC_CTYPE_MASK, name, nullptr)) return made;
        return locale_t{};
    }();
    return locale;
}

}  // namespace

std::string console_safe_name(std::string_view name) {
    std::string safe;
    safe.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        Utf8Char c = next_utf8(name, at);
        if (c.valid && !is_unsafe(c.code, at == 0))
            safe.append(name.substr(at, c.length));
        else
            safe += '?';
        at += c.length;
    }
    return safe;
}

std::string console_safe_value(std::string_view value) {
    std::string safe = console_safe_name(value);
    std::size_t at = 0;
    for (std::size_t characters = 0; at < safe.size(); ++characters) {
        if (characters == console_value_limit) return safe.substr(0, at) + "...";
        at += next_utf8(safe, at).length;
    }
    return safe;
}

int console_char_width(char32_t code) {
    if (code < 0x7F) return 1;
    locale_t locale = utf8_locale();
    if (!locale) return 1;  // no UTF-8 locale at all: count one column a character
    locale_t previous = uselocale(locale);
    int width = wcwidth(static_cast<wchar_t>(code));
    uselocale(previous);
    // Characters the tables do not know (unassigned, private use) take one cell on
    // common terminals.
    return width < 0 ? 1 : width;
}

std::string console_column(std::string_view safe, int columns) {
    std::string cell;
    cell.reserve(safe.size() + static_cast<std::size_t>(columns));
    int used = 0;
    for (std::size_t at = 0; at < safe.size();) {
        Utf8Char c = next_utf8(safe, at);
        int width = c.valid ? console_char_width(c.code) : 1;
        if (used + width > columns) break;
        cell.append(safe.substr(at, c.length));
        used += width;
        at += c.length;
    }
    if (used < columns) cell.append(static_cast<std::size_t>(columns - used), ' ');
    return cell;
}

}  // namespace mosskit
