// Texts from outside the program (process names, file contents, arguments) reach the
// terminal only through here, so none can carry a control sequence or break a column.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mosskit {

// Decodes `name` as UTF-8: ASCII from 0x20 to 0x7E and valid characters from U+00A0 up
// stay as they are; C0 controls, DEL, the C1 controls U+0080..U+009F, every format
// character (general category Cf: bidirectional controls, zero-width characters, U+FEFF,
// tags), U+2028 and U+2029, a combining mark that begins the name, and every byte of an
// invalid or cut sequence become '?'. The result is valid UTF-8 without controls.
std::string console_safe_name(std::string_view name);

// How many characters of a value a message quotes at most.
inline constexpr std::size_t console_value_limit = 200;

// A value given by the user or read from the environment, as a message quotes it: made
// safe by console_safe_name and, when longer than console_value_limit characters, cut
// after that many and followed by "...".
std::string console_safe_value(std::string_view value);

// Terminal columns of one character of a safe text, as wcwidth gives it under a UTF-8
// locale: 2 for East Asian wide characters, 0 for combining ones.
int console_char_width(char32_t code);

// Cuts a safe text (from console_safe_name) to at most `columns` terminal columns,
// never inside a character, and pads it with spaces to exactly `columns`.
std::string console_column(std::string_view safe, int columns);

}  // namespace mosskit
