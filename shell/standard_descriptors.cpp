// Closed standard descriptors are filled in number order, so each open of /dev/null takes
// the lowest free number, which is the one being filled.
#include "shell/standard_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mosskit {

namespace {

bool is_closed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

bool fill(int fd, int flags, std::string& error) {
    int opened = open("/dev/null", flags | O_NOCTTY);
    if (opened < 0) {
        error = std::string("cannot open /dev/null: ") + std::strerror(errno);
        return false;
    }
    if (opened == fd) return true;
    // A lower number was free after all (called later than first in main): move it.
    bool moved = dup2(opened, fd) == fd;
    int saved = errno;
    close(opened);
    if (!moved) error = std::string("cannot open /dev/null: ") + std::strerror(saved);
    return moved;
}

}  // namespace

bool fill_standard_descriptors(std::string& error) {
    // Standard input is never read; it is filled only so that nothing else can take 0.
    const int flags[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
    for (int fd = 0; fd < 3; ++fd)
        if (is_closed(fd) && !fill(fd, flags[fd], error)) return false;
    return true;
}

}  // namespace mosskit
