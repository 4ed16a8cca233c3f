// File identity by device and inode, and by resolved name for files not made yet.
#include "shell/file_identity.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace mosskit {
namespace {

// As many links in a row as the system itself follows before ELOOP.
constexpr int max_links = 40;

// The root is a special case because paths are compared as text: "/" and "a" must give "/a", not
// "//a".
std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parent_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Fails when a part of the path is missing, leaving `resolved` untouched; realpath allocates the
// result, so it is freed here.
bool system_resolved(const std::string& path, std::string& resolved) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return false;
    resolved = real;
    std::free(real);
    return true;
}

// Drops the last name and recurses until realpath accepts the folder, then puts the names back:
// "new/x.csv" run in /home, without "new", becomes "/home/new/x.csv".
std::string resolved(std::string path, int links_left) {
    std::string real;
    if (path.empty() || system_resolved(path, real)) return real;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == "/") return path;
    std::string folder = parent_of(path);
    std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name == ".") return resolved(folder, links_left);
    // The folder's links are resolved before going up: with /a/link pointing to a missing /b/c,
    // "/a/link/.." is /b, not /a.
    if (name == "..") return parent_of(resolved(folder, links_left));
    // A link whose target does not exist yet: the file would be made at the target.
    char target[PATH_MAX];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    // A full buffer may hold a cut target, so it is not followed; `links_left` ends a loop of
    // links.
    if (n > 0 && std::size_t(n) < sizeof target && links_left > 0) {
        std::string to(target, std::size_t(n));
        // A relative target counts from the link's own folder.
        return resolved(to[0] == '/' ? to : joined(folder, to), links_left - 1);
    }
    return joined(resolved(folder, links_left), name);
}

}  // namespace

FileIdentity identity_of(int fd) {
    FileIdentity id;
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return id;
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.type = st.st_mode & S_IFMT;
    return id;
}

bool same_written_file(const FileIdentity& a, const FileIdentity& b) {
    if (!a.known || !b.known || a.type != b.type) return false;
    if (a.type != S_IFREG && a.type != S_IFIFO) return false;
    return a.device == b.device && a.inode == b.inode;
}

std::string resolved_path(const std::string& path) { return resolved(path, max_links); }

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    bool a_exists = stat(a.c_str(), &sa) == 0;
    bool b_exists = stat(b.c_str(), &sb) == 0;
    // Inode numbers are unique only within one device. Since stat follows links, hard and symbolic
    // links to one file match too.
    if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (a_exists != b_exists) return false;
    return resolved_path(a) == resolved_path(b);
}

bool distinct_output_files(const std::string& logging_path, const std::string& screenshot_path,
                           std::string& error) {
    if (logging_path.empty() || screenshot_path.empty() || !same_file(logging_path, screenshot_path))
        return true;
    error = "the screenshot and the logging file are the same file";
    return false;
}

}  // namespace mosskit
