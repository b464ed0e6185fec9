/*
 * Renders a site and puts it on disk as a whole directory. render_into() gathers the words and
 * stylesheet, renders, and passes the files to write_site(), which fills a temporary directory
 * beside the target, syncs it and renames it into place. The order is what matters: contents reach
 * the disk before the rename makes them visible. Failures of system calls are thrown through
 * fail() with the path concerned.
 */
#include "page/output.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "page/words.hpp"
#include "sys/file.hpp"

namespace page {

namespace {

// Takes the error as an argument, because building the message may itself change errno.
[[noreturn]] void fail(const std::filesystem::path& what, int error) {
  throw std::runtime_error(what.string() + ": " + std::strerror(error));
}

void sync(const std::filesystem::path& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) fail(path, errno);
  const int status = fsync(fd);
  // Saved before close(), which may set errno anew.
  const int error = errno;
  close(fd);
  if (status != 0) fail(path, error);
}

// O_EXCL makes a name that is already there an error, so a file listed twice, or both rendered and
// copied, stops the write instead of replacing the first.
void write_file(const std::filesystem::path& path, std::string_view content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail(path, errno);
  if (const int error = sys::write_all(fd, content); error != 0) {
    close(fd);
    fail(path, error);
  }
  // A disk that fills may say so only here.
  if (fsync(fd) != 0) {
    const int error = errno;
    close(fd);
    fail(path, error);
  }
  if (close(fd) != 0) fail(path, errno);
}

// The umask can be read only by setting it, so it is set to 0 and put back at once; it belongs to
// the whole process. With a mask of 022 the result is 0755.
mode_t directory_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0777 & ~mask;
}

}  // namespace

void write_site(const std::filesystem::path& target_in, const std::vector<File>& files,
                const std::filesystem::path& assets, const std::vector<std::string>& copied) {
  std::filesystem::path target = target_in.lexically_normal();
  // "./site/" normalizes to "site/", whose filename is empty; its parent path is "site".
  if (target.filename().empty()) target = target.parent_path();
  if (target.empty() || target.filename() == "." || target.filename() == "..")
    throw std::runtime_error(target_in.string() + ": name the site's directory itself, e.g. ./site");
  // Staging in the target's own parent keeps both on one file system, which rename needs.
  const std::filesystem::path parent = target.has_parent_path() ? target.parent_path() : ".";
  std::error_code ec;
  // Does not follow links, so a target that is a symbolic link is refused even when it leads to a
  // directory.
  const auto status = std::filesystem::symlink_status(target, ec);
  const bool exists = !ec && std::filesystem::exists(status);
  if (exists && !std::filesystem::is_directory(status))
    throw std::runtime_error(target.string() + ": exists and is not a directory; nothing was written");

  // (Appended, not "." + name: GCC 12 warns falsely of an overlap in that form.)
  std::string hidden(1, '.');
  hidden.append(target.filename().string()).append(".new-XXXXXX");
  // mkdtemp writes the chosen name over the X's, so the string must be modifiable; for "site" it
  // starts as ".site.new-XXXXXX".
  std::string pattern = (parent / hidden).string();
  if (mkdtemp(pattern.data()) == nullptr) fail(parent, errno);
  const std::filesystem::path staged = pattern;
  try {
    // mkdtemp makes it the owner's alone; a web server reads it as any directory.
    if (chmod(staged.c_str(), directory_mode()) != 0) fail(staged, errno);
    std::vector<std::filesystem::path> directories{staged};
    for (const File& f : files) {
      const std::filesystem::path path = staged / f.path;
      // Makes one level only: a file two new directories down fails at mkdir, as the upper one is
      // missing.
      if (path.parent_path() != staged && !std::filesystem::exists(path.parent_path())) {
        if (mkdir(path.parent_path().c_str(), 0777) != 0) fail(path.parent_path(), errno);
        directories.push_back(path.parent_path());
      }
      write_file(path, f.content);
    }
    for (const std::string& name : copied) {
      std::string content;
      if (const int error = sys::read_file(assets / name, content); error != 0) fail(assets / name, error);
      write_file(staged / name, content);
    }
    // Syncing a file does not sync its entry in the directory, so each directory made here is
    // synced too.
    for (const auto& d : directories) sync(d, O_RDONLY | O_DIRECTORY);
    // A plain rename cannot replace a directory that has files in it, and an exchange needs both
    // names to exist, so each case has its own call.
    if (!exists) {
      if (rename(staged.c_str(), target.c_str()) != 0) fail(target, errno);
    } else if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
      fail(target, errno);
    }
    // The rename changes the parent's entries, so it is the parent that must reach the disk.
    sync(parent, O_RDONLY | O_DIRECTORY);
  } catch (...) {
    // Given `ec` so that a failed removal does not throw and hide the first error.
    std::filesystem::remove_all(staged, ec);
    throw;
  }
  // The previous site, now where the staged one was.
  std::filesystem::remove_all(staged, ec);
}

Rendered render_into(const std::filesystem::path& target, const content::Site& site,
                     const std::filesystem::path& web, const Options& options,
                     const std::vector<std::filesystem::path>& words) {
  // The words, the stylesheet and the rendering all come before write_site(), so an exception from
  // them leaves the target untouched.
  const Dictionary dictionary(web / "words", words);
  std::string stylesheet;
  if (const int error = sys::read_file(web / "style.css", stylesheet); error != 0)
    fail(web / "style.css", error);
  Rendered rendered = render_site(site, dictionary, options, stylesheet);
  // The stylesheet is not copied as a file here: its text went to render_site().
  write_site(target, rendered.files, web, {"offer.js", "icon.svg"});
  return rendered;
}

}  // namespace page
