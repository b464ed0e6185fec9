#include <cstdlib>
#include <system_error>

#include "env/dotenv.hpp"
#include "sys/environment.hpp"
#include "sys/file.hpp"

namespace env {
namespace {

// The whole file; on a read error, only the lines read completely before it.
std::optional<std::string> read_lines(const std::filesystem::path& file) {
  std::string content;
  const int error = sys::read_file(file, content);
  if (error != 0 && content.empty()) return std::nullopt;
  if (error != 0) {
    const std::size_t last_line_end = content.rfind('\n');
    content.resize(last_line_end == std::string::npos ? 0 : last_line_end + 1);
  }
  return content;
}

}  // namespace

std::optional<std::filesystem::path> find_file(const std::filesystem::path& start) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = fs::absolute(start, ec);
  if (ec) return std::nullopt;
  for (;;) {
    const fs::path candidate = dir / ".env";
    const fs::file_status status = fs::status(candidate, ec);
    if (status.type() == fs::file_type::regular) return candidate;
    // Not found (a dangling link included) or not a file: try the parent. Any other failure, such
    // as a directory that may not be searched, ends the search.
    if (ec && status.type() != fs::file_type::not_found) return std::nullopt;
    const fs::path parent = dir.parent_path();
    if (parent == dir) return std::nullopt;
    dir = parent;
  }
}

void load() {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) return;
  const auto file = find_file(cwd);
  if (!file) return;
  const auto content = read_lines(*file);
  if (!content) return;
  for (const Assignment& a : parse(*content, sys::environment_variable)) {
    if (!sys::environment_variable(a.key)) ::setenv(a.key.c_str(), a.value.c_str(), 1);
  }
}

}  // namespace env
