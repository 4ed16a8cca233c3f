// Stand-ins for /proc: a fixture tree of fake processes on tmpfs, idle child processes
// that make the real /proc larger, and the floor every sample is measured against.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace taskheat_bench {

// Writes <root>/stat and <root>/<pid>/stat for `count` processes, plus a few
// non-process entries as the kernel has them. False when a file cannot be written.
bool write_process_fixture(const std::string& root, int count);

// Starts `count` children that only wait to be killed (and die with this process).
std::vector<pid_t> start_idle_children(int count);
void end_children(const std::vector<pid_t>& children);

// The files a sample reads, listed once: "<pid>/stat" of every numeric entry of root.
struct FloorFiles {
    int root_fd = -1;
    std::vector<std::string> stat_files;  // relative to root_fd
};

FloorFiles list_floor_files(const std::string& root);
void close_floor_files(FloorFiles& files);

// Opens, reads (as much as a sample does) and closes <root>/stat and every listed
// file, nothing else; returns the bytes read so the work cannot be dropped.
long read_floor_files(const FloorFiles& files);

}  // namespace taskheat_bench
