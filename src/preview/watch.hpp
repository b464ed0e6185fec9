#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace preview {

// Whether a file was saved, from inotify on the directory that holds it (and, for a symbolic link, on the
// one its target is in): many editors write a new file and rename it over the old one, which a watch on the
// file itself would lose after the first save. A save is a file written and closed, or one renamed to the
// file's name; a file only opened, or removed, is not.
class FileWatch {
 public:
  // Throws std::system_error when the directory cannot be watched.
  explicit FileWatch(const std::filesystem::path& file);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Readable when events wait.
  int fd() const { return fd_; }
  // Reads the events that wait, without blocking; true when one of them is a save of the file.
  bool saved();

 private:
  int fd_ = -1;
  std::vector<std::pair<int, std::string>> watched_;  // a directory's watch, the file's name in it
};

}  // namespace preview
