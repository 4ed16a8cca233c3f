// Reports go out with write(2) in whole texts, so a failure never leaves the rest of
// the program waiting or dead (SIGPIPE is ignored by main).
#include "shell/console_output.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace mosskit {
namespace {

std::atomic<bool>& output_failed() {
    static std::atomic<bool> failed{false};
    return failed;
}

// The whole text with blocking writes. A descriptor that someone else made
// non-blocking says "would block": wait until it takes more, then go on.
bool write_whole(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t wrote = write(fd, text.data(), text.size());
        if (wrote > 0) {
            text.remove_prefix(static_cast<std::size_t>(wrote));
            continue;
        }
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            poll(&ready, 1, -1);
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

bool print_console_text(std::string_view text) {
    if (output_failed()) return false;
    // Whatever stdio still holds for standard output goes first, to keep the order.
    if (std::fflush(stdout) != 0 || !write_whole(STDOUT_FILENO, text)) {
        output_failed() = true;
        return false;
    }
    return true;
}

bool console_output_failed() { return output_failed(); }

}  // namespace mosskit
