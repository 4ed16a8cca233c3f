// Fuzzes the event log's header check over any existing file content. The log appends only
// to an empty file or to one whose first line is exactly its header (trailing CR/LF aside),
// and a refused file stays byte for byte as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/event_log.hpp"

namespace {

const std::vector<std::string> columns{"process_count", "procs_running"};

std::string& log_path() {
    static std::string path;
    return path;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) std::abort();
    if (size && std::fwrite(data, 1, size, out) != size) std::abort();
    std::fclose(out);
}

// The file's first line as the log must judge it.
bool header_matches(const std::string& content, const std::string& header) {
    std::string line = content.substr(0, content.find('\n'));
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return line == header;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    log_path() =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/taskheat-log-fuzz-" + std::to_string(getpid()) + ".csv";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = log_path();
    write_all(path, data, size);
    std::string before(reinterpret_cast<const char*>(data), size);
    const std::string header = mosskit::log_header(columns);

    mosskit::EventLog log;
    std::string error;
    bool opened = log.open(path, "taskheat", columns, error);
    bool expected = before.empty() || header_matches(before, header);
    if (opened != expected) std::abort();
    if (opened) {
        log.close_file();
        std::string after = read_all(path);
        if (after != (before.empty() ? header + "\n" : before)) std::abort();
    } else {
        if (error.find(path) == std::string::npos) std::abort();
        if (read_all(path) != before) std::abort();
    }
    unlink(path.c_str());
    return 0;
}
