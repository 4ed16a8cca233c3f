// Standard output for the program's reports: whole texts, in order. When standard output
// fails (its reader has gone), nothing more is printed and the program goes on without it.
#pragma once

#include <string_view>

namespace mosskit {

// Writes one whole text to standard output. After a write fails for any reason but
// "would block" (EPIPE once the reader has gone), this and every later call print
// nothing and return false.
bool print_console_text(std::string_view text);

// True once standard output has failed.
bool console_output_failed();

}  // namespace mosskit
