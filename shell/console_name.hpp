// Command names come from any user; before they reach a terminal every control
// byte is replaced so a name cannot carry escape sequences.
#pragma once

#include <string>
#include <string_view>

namespace mosskit {

// Each byte below 0x20 and the byte 0x7F becomes '?'; the length stays the same.
std::string console_safe_name(std::string_view name);

}  // namespace mosskit
