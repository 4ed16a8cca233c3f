// Makes command names safe to print on a terminal.
#include "shell/console_name.hpp"

namespace mosskit {

std::string console_safe_name(std::string_view name) {
    std::string safe(name);
    for (char& c : safe) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = '?';
    }
    return safe;
}

}  // namespace mosskit
