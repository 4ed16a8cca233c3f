// Reading UTF-8 one character at a time, for texts that came from outside the
// program (process names, files, arguments) and may be cut or malformed.
#pragma once

#include <cstddef>
#include <string_view>

namespace mosskit {

struct Utf8Char {
    char32_t code = 0;       // the character, when valid
    std::size_t length = 1;  // bytes taken: the sequence when valid, else one byte
    bool valid = false;
};

// The character that starts at `at` (which must be inside `text`). A byte that does not
// begin a whole, shortest-form sequence of a scalar value is invalid by itself, so a
// cut or broken sequence yields one invalid step per byte.
Utf8Char next_utf8(std::string_view text, std::size_t at);

}  // namespace mosskit
