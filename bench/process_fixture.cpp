// The fake process tree, the idle children and the floor loop.
#include "bench/process_fixture.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace taskheat_bench {

namespace {

// Builds a directory tree that stands in for the parts of /proc a sample reads, forks processes
// that sleep until killed, and reads stat files with bare system calls. A tree comes from
// write_process_fixture, which fills it with generated stat text. For any such root,
// list_floor_files makes the paths and a directory descriptor once, read_floor_files can then run
// over them repeatedly, and close_floor_files releases the descriptor. The child processes are
// separate: the list from start_idle_children must go to end_children, which kills and reaps them.
bool write_text(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands left of && so that it runs even after a short write, and its own error also
    // counts as failure.
    return close(fd) == 0 && ok;
}

// The head of a 16-CPU /proc/stat; a sample reads only its first line.
std::string total_stat_text() {
    std::string text = "cpu  4705 356 584 3699176 23 23 0 0 0 0\n";
    for (int cpu = 0; cpu < 16; ++cpu)
        text += "cpu" + std::to_string(cpu) + " 294 22 36 231198 1 1 0 0 0 0\n";
    text += "intr 1462898 0 9 0 0 0 0 0 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    text += "ctxt 1990473\nbtime 1766370000\nprocesses 41231\nprocs_running 2\nprocs_blocked 0\n";
    return text;
}

// A stat line shaped like the kernel's, with a name that varies in length.
std::string process_stat_text(int pid) {
    char line[512];
    // Every varying field derives from the pid, so each run writes the same tree. Pid 4 gives
    // worker-4, 104, 7, 5 and 4004.
    std::snprintf(line, sizeof line,
                  "%d (worker-%d) S 1 %d %d 0 -1 4194560 %d 0 0 0 %d %d 0 0 20 0 1 0 %d 9510912 812 "
                  "18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
                  pid, pid % 997, pid, pid, 100 + pid % 50, 3 + pid % 17, 1 + pid % 5, 4000 + pid);
    return line;
}

}  // namespace

bool write_process_fixture(const std::string& root, int count) {
    if (!write_text(root + "/stat", total_stat_text())) return false;
    // mkdir fails on an existing directory, so root must exist but hold none of these names yet.
    for (const char* other : {"self", "thread-self", "sys", "net"})
        if (mkdir((root + "/" + other).c_str(), 0755) != 0) return false;
    if (!write_text(root + "/uptime", "1234.56 5678.90\n")) return false;
    for (int i = 0; i < count; ++i) {
        // Ids run 1, 4, 7 and so on; 10000 processes end at 29998.
        int pid = 1 + i * 3;  // gaps between ids, as on a real system
        std::string dir = root + "/" + std::to_string(pid);
        if (mkdir(dir.c_str(), 0755) != 0) return false;
        if (!write_text(dir + "/stat", process_stat_text(pid))) return false;
    }
    return true;
}

std::vector<pid_t> start_idle_children(int count) {
    std::vector<pid_t> children;
    pid_t parent = getpid();
    for (int i = 0; i < count; ++i) {
        pid_t pid = fork();
        // When fork fails the list is simply shorter than count.
        if (pid < 0) break;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died before prctl took effect, no death signal would come, so the
            // child checks for that itself.
            if (getppid() != parent) _exit(0);
            for (;;) pause();
        }
        children.push_back(pid);
    }
    return children;
}

void end_children(const std::vector<pid_t>& children) {
    for (pid_t pid : children) kill(pid, SIGKILL);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
}

FloorFiles list_floor_files(const std::string& root) {
    FloorFiles files;
    files.root_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = opendir(root.c_str());
    if (!dir) return files;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        // Only all-digit names pass: "self" fails on its first character, "12a" because 2 digits
        // are not 3 characters.
        if (name[0] < '0' || name[0] > '9' || std::strspn(name, "0123456789") != std::strlen(name)) continue;
        files.stat_files.push_back(std::string(name) + "/stat");
    }
    closedir(dir);
    return files;
}

void close_floor_files(FloorFiles& files) {
    if (files.root_fd >= 0) close(files.root_fd);
    files.root_fd = -1;
}

long read_floor_files(const FloorFiles& files) {
    char buffer[1024];
    long total = 0;
    auto read_one = [&](const char* path) {
        int fd = openat(files.root_fd, path, O_RDONLY | O_CLOEXEC);
        // A process may have ended since the listing; its file is skipped.
        if (fd < 0) return;
        ssize_t got = read(fd, buffer, sizeof buffer - 1);
        close(fd);
        // The first byte's code is added too, so the result depends on the contents: 3 bytes
        // starting with '1' add 3 + 49 = 52.
        if (got > 0) total += got + buffer[0];
    };
    read_one("stat");
    for (const std::string& path : files.stat_files) read_one(path.c_str());
    return total;
}

}  // namespace taskheat_bench
