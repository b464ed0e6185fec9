/*
 * Tells when one file has been saved: the constructor sets inotify watches on its directory and on
 * that of its symlink target, and saved() drains the queued events without blocking, matching them
 * against watched_.
 */
#include "preview/watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace preview {

FileWatch::FileWatch(const std::filesystem::path& file) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
  const std::filesystem::path absolute = std::filesystem::absolute(file).lexically_normal();
  std::vector<std::filesystem::path> places{absolute};
  std::error_code ec;
  // When the path doesn't resolve, as before the file exists, only the path as given is watched.
  if (const auto target = std::filesystem::canonical(absolute, ec); !ec && target != absolute)
    places.push_back(target);
  for (const auto& place : places) {
    const std::filesystem::path dir = place.parent_path();
    // Watching the directory keeps working when a save renames a new file over the old one, which
    // a watch on the file itself would lose.
    const int wd = inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR);
    if (wd < 0) {
      // Kept because close() may change errno; the destructor doesn't run when the constructor
      // throws.
      const int error = errno;
      close(fd_);
      throw std::system_error(error, std::generic_category(), dir.string());
    }
    // Two places in one directory share a wd, so the name tells them apart.
    watched_.emplace_back(wd, place.filename().string());
  }
}

FileWatch::~FileWatch() {
  close(fd_);
}

bool FileWatch::saved() {
  bool saved = false;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      // The name is padded with NULs to the event's length.
      const std::string name(buffer + at + sizeof event, strnlen(buffer + at + sizeof event, event.len));
      for (const auto& [wd, file] : watched_) saved |= event.wd == wd && name == file;
      // A queue that overflowed lost events, which may have been saves.
      saved |= (event.mask & IN_Q_OVERFLOW) != 0;
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
  return saved;
}

}  // namespace preview
