#pragma once

#include <filesystem>
#include <string>

namespace sys {

// Appends everything left to read from `fd` to `out`; 0 at its end, or the errno that stopped it (what
// was read before stays in `out`).
int read_all(int fd, std::string& out);

// The whole file at `path` into `out`; 0, or the errno of the open or of the read that failed.
int read_file(const std::filesystem::path& path, std::string& out);

}  // namespace sys
