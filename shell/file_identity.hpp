// Whether two paths name one file, so that outputs given on the command line are never
// written over each other.
#pragma once

#include <string>

namespace mosskit {

// The path with its links, "." and ".." resolved, also when the file or its folders do not
// exist yet: the part that exists is resolved by the system, the rest by name.
std::string resolved_path(const std::string& path);

// True when both paths name one file: the same device and inode when both exist, the same
// resolved path when neither does.
bool same_file(const std::string& a, const std::string& b);

// False, with `error` "the screenshot and the logging file are the same file", when both
// paths are given and name one file. Checked before either is opened.
bool distinct_output_files(const std::string& logging_path, const std::string& screenshot_path,
                           std::string& error);

}  // namespace mosskit
