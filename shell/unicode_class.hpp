// Which characters are invisible format controls and which are combining marks, after the
// Unicode Character Database 14.0.0, the version of the C library's own character tables.
#pragma once

namespace mosskit {

// General category Cf (format): the bidirectional embeddings, overrides and isolates,
// zero-width characters, U+FEFF, the interlinear annotation marks, the tag characters.
bool is_format_character(char32_t code);

// General categories Mn, Mc and Me: marks drawn onto the character before them.
bool is_combining_mark(char32_t code);

}  // namespace mosskit
