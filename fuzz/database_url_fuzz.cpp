// DATABASE_URL parsing with an injected environment: the first line is the URI, the lines after it
// NAME=value variables. Any input gives settings or a ConfigError, nothing else, and the settings
// always turn into libpq parameters.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "pg/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t eol = input.find('\n');
  const std::string_view url = input.substr(0, eol);
  std::map<std::string, std::string, std::less<>> variables;
  for (std::string_view rest = eol == std::string_view::npos ? "" : input.substr(eol + 1); !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string name(line.substr(0, eq));
    // Kept off the file system: no password file is read.
    if (name == "PGPASSFILE" || name == "HOME") continue;
    variables.emplace(name, line.substr(eq + 1));
  }
  pg::SettingsSources sources;
  sources.environment = [&](std::string_view name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
  sources.socket_directories.clear();
  sources.login_name = [] { return std::string("fuzz"); };
  try {
    const pg::Settings settings = pg::parse_settings(url, sources);
    (void)pg::libpq_parameters(settings);
    (void)pg::libpq_parameters(settings, "127.0.0.1");
  } catch (const pg::ConfigError&) {
  }
  return 0;
}
