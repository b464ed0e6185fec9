#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/environment.hpp"

namespace pg {

enum class SslMode { disable, allow, prefer, require, verify_ca, verify_full };

// Where the database is and how to log in, after the URI, its query parameters, the PG* defaults
// and the password file have been applied.
struct Settings {
  std::string host;  // a name, an address, or (beginning with "/") a Unix-socket directory
  std::uint16_t port = 5432;
  std::string user;
  std::optional<std::string> password;
  std::optional<std::string> dbname;
  SslMode ssl_mode = SslMode::prefer;
  std::optional<std::string> ssl_root_cert;
  std::optional<std::string> ssl_cert;
  std::optional<std::string> ssl_key;
  std::optional<std::string> application_name;
  std::optional<std::string> options;
  std::size_t statement_cache_capacity = 100;
  // A database that stops answering is noticed within seconds, not after the kernel's two hours: TCP
  // keepalives (seconds idle, between probes, probes lost) and a bound on data left unacknowledged (ms),
  // libpq's parameters of those names, which the URI may set.
  unsigned keepalives = 1;
  unsigned keepalives_idle = 10;
  unsigned keepalives_interval = 5;
  unsigned keepalives_count = 3;
  unsigned tcp_user_timeout = 15'000;

  bool operator==(const Settings&) const = default;
};

// A URI or parameter that cannot be used; what() is the cause, e.g. "relative URL without a base".
class ConfigError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct SettingsSources {
  sys::Lookup environment = sys::environment_variable;
  // Searched in order for ".s.PGSQL.<port>" when neither the URI nor PGHOST names a host.
  std::vector<std::filesystem::path> socket_directories{"/var/run/postgresql", "/private/tmp", "/tmp"};
  // The OS login name, the default user.
  std::function<std::string()> login_name;
};

// DATABASE_URL to settings: environment defaults, then URI parts, then query parameters in order,
// then the password file. Throws ConfigError.
Settings parse_settings(std::string_view url, const SettingsSources& sources = {});

// How a program words what is wrong with DATABASE_URL: the service and the owner's tool each keep their own
// words, which their users and tests know.
struct UrlProblemWords {
  std::string_view unset;
  std::string_view not_utf8;
  std::string_view unusable;  // followed by ConfigError's description, e.g. "relative URL without a base"
};

// DATABASE_URL's value (null: unset) as settings, or why there are none. Since the URI may carry a
// password, no part of it goes into the problem.
struct UrlSettings {
  std::string problem;  // in the caller's words; empty when the settings can be used
  Settings settings;
};
UrlSettings settings_from_url(const char* url, const UrlProblemWords& words);

// The password for these settings from a password file, or nullopt. A file that grants any access
// to group or others is ignored; malformed lines are skipped.
std::optional<std::string> password_from_file(const std::filesystem::path& file, const Settings& settings);

// Keyword/value parameters for libpq, in order.
struct LibpqParameters {
  std::vector<std::pair<std::string, std::string>> pairs;

  // The null-terminated keyword and value arrays that PQconnectdbParams and PQconnectStartParams take,
  // pointing into `pairs`.
  struct Arrays {
    std::vector<const char*> keywords, values;
  };
  Arrays arrays() const;
};

// Explicit libpq parameters for these settings (never a URI), with `hostaddr` when the host name was
// resolved already. libpq's own password-file look-up is kept from running.
LibpqParameters libpq_parameters(const Settings& settings, const std::string& hostaddr = {});

}  // namespace pg
