#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

namespace sys {

// Appends everything left to read from `fd` to `out`; 0 at its end, or the errno that stopped it (what
// was read before stays in `out`). Past `most` bytes it stops with EFBIG, having read at most one more,
// so that an endless source (/dev/zero, a pipe) ends too.
int read_all(int fd, std::string& out, std::size_t most = std::numeric_limits<std::size_t>::max());

// The whole file at `path` into `out`; 0, or the errno of the open or of the read that failed, EFBIG when
// it holds more than `most` bytes.
int read_file(const std::filesystem::path& path, std::string& out,
              std::size_t most = std::numeric_limits<std::size_t>::max());

// Writes all of `data` to `fd`, going on after an interrupted or short write; 0, or the errno that
// stopped it.
int write_all(int fd, std::string_view data);

// How many descriptors the process holds open now (0 when that cannot be told).
std::size_t open_descriptors();

}  // namespace sys
