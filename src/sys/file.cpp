#include "sys/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sys {

int read_all(int fd, std::string& out, std::size_t most) {
  const std::size_t start = out.size();
  char buffer[16384];
  for (;;) {
    const std::size_t read_so_far = out.size() - start;
    if (read_so_far > most) return EFBIG;
    // One byte past the limit tells a file of exactly `most` bytes from a longer one.
    const std::size_t want = std::min(sizeof buffer - 1, most - read_so_far) + 1;
    const ssize_t n = ::read(fd, buffer, want);
    if (n > 0)
      out.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0)
      return 0;
    else if (errno != EINTR)
      return errno;
  }
}

int read_file(const std::filesystem::path& path, std::string& out, std::size_t most) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat about {};
  int error = 0;
  if (::fstat(fd, &about) == 0 && S_ISREG(about.st_mode)) {
    // A file known too large is refused unread; one that fits is read into room made once.
    const auto size = static_cast<std::size_t>(about.st_size);
    if (size > most)
      error = EFBIG;
    else
      out.reserve(out.size() + size);
  }
  if (error == 0) error = read_all(fd, out, most);
  ::close(fd);
  return error;
}

int write_all(int fd, std::string_view data) {
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::size_t open_descriptors() {
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
    ++n;
  // The directory's own descriptor, open while it was read, is not the process's.
  return n > 0 ? n - 1 : 0;
}

}  // namespace sys
