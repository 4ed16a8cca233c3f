// Fuzzes the parser of one /proc/<pid>/stat text: any bytes, NUL, newlines and ')' anywhere.
// An accepted text yields the bytes between the first '(' and the last ')', cut to 255.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/sampler.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The sampler reads at most 1023 bytes of a stat file.
    std::string_view text(reinterpret_cast<const char*>(data), size < 1023 ? size : 1023);
    taskheat::ProcessReading reading;
    std::memset(reading.name, 'x', sizeof reading.name);
    if (!taskheat::parse_process_stat(text, 4242, reading)) return 0;

    std::size_t open = text.find('(');
    std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || open > close) std::abort();
    std::string_view name = text.substr(open + 1, close - open - 1);
    if (name.size() > 255) name = name.substr(0, 255);
    if (reading.pid != 4242) std::abort();
    if (std::memcmp(reading.name, name.data(), name.size()) != 0) std::abort();
    if (reading.name[name.size()] != '\0') std::abort();
    return 0;
}
