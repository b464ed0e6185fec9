#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pg/settings.hpp"
#include "sys/file.hpp"

namespace pg {
namespace {

std::optional<std::string> read_private_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat st {};
  // Checked on the open file, so the file read is the file checked.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
    content.emplace();
    if (sys::read_all(fd, *content) != 0) content.reset();
  }
  ::close(fd);
  return content;
}

struct Field {
  std::string value;  // with "\" escapes removed
  bool wildcard;      // written as a bare "*"
};

// Reads one ":"-terminated field at `pos`; nullopt when the line ends first.
std::optional<Field> next_field(std::string_view line, std::size_t& pos, bool last) {
  const std::size_t start = pos;
  Field field{{}, false};
  while (pos < line.size()) {
    char c = line[pos++];
    if (c == ':') {
      field.wildcard = line.substr(start, pos - start) == "*:";
      return field;
    }
    if (c == '\\' && pos < line.size()) c = line[pos++];
    field.value += c;
  }
  if (!last) return std::nullopt;
  return field;
}

}  // namespace

std::optional<std::string> password_from_file(const std::filesystem::path& file, const Settings& settings) {
  if (settings.user.empty()) return std::nullopt;
  const auto content = read_private_file(file);
  if (!content) return std::nullopt;

  // A Unix-socket connection is to "localhost" as far as the file is concerned; the directory
  // itself matches too.
  const bool socket = settings.host.starts_with('/');
  const std::string port = std::to_string(settings.port);
  // The server's default database is the user's name, and so is the look-up's.
  const std::string dbname = settings.dbname.value_or(settings.user);

  std::string_view rest = *content;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    std::size_t pos = 0;
    const auto host = next_field(line, pos, false);
    const auto port_field = host ? next_field(line, pos, false) : std::nullopt;
    const auto db = port_field ? next_field(line, pos, false) : std::nullopt;
    const auto user = db ? next_field(line, pos, false) : std::nullopt;
    const auto password = user ? next_field(line, pos, true) : std::nullopt;
    if (!password) continue;

    const auto matches = [](const Field& f, std::string_view value) {
      return f.wildcard || f.value == value;
    };
    const bool host_matches = matches(*host, settings.host) || (socket && host->value == "localhost");
    if (host_matches && matches(*port_field, port) && matches(*db, dbname) && matches(*user, settings.user))
      return password->value;
  }
  return std::nullopt;
}

}  // namespace pg
