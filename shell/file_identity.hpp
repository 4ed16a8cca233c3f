// Whether two outputs are one file, by their paths before either is opened and by their
// descriptors once open, so that outputs given on the command line are never written over
// each other.
#pragma once

#include <sys/types.h>

#include <string>

namespace mosskit {

// An open file as the system knows it: device, inode and type, read from its descriptor.
struct FileIdentity {
    bool known = false;  // false: no descriptor, or fstat failed
    dev_t device = 0;
    ino_t inode = 0;
    mode_t type = 0;  // the S_IFMT bits
};

FileIdentity identity_of(int fd);

// True when writing one would write over the other: the same regular file, or the same FIFO
// or pipe. Devices never count: /dev/null or a terminal may well take both.
bool same_written_file(const FileIdentity& a, const FileIdentity& b);

// The path with its links, "." and ".." resolved, also when the file or its folders do not
// exist yet: the part that exists is resolved by the system, the rest by name.
std::string resolved_path(const std::string& path);

// True when both paths name one file: the same device and inode when both exist, the same
// resolved path when neither does.
bool same_file(const std::string& a, const std::string& b);

// False, with `error` "the screenshot and the logging file are the same file", when both
// paths are given and name one file. Checked before either is opened; the screenshot's
// writer checks again against the open log (same_written_file), since a path such as
// /dev/fd/N names the log only once it is open.
bool distinct_output_files(const std::string& logging_path, const std::string& screenshot_path,
                           std::string& error);

}  // namespace mosskit
