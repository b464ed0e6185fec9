/*
 * Builds connection settings from three layers: environment variables first, then the URL, whose
 * parts and query parameters override them, and last defaults for what is still unset. The URL is
 * first cut into views that are still percent-encoded and decoded piece by piece afterwards, so an
 * encoded separator cannot shift a boundary. Bad values in the URL throw ConfigError, while a bad
 * port or SSL mode in the environment is passed over. The host is kept apart until the end,
 * because its default depends on the final port, and the password file is looked up only once
 * host, port and user are settled.
 */
#include "pg/settings.hpp"

#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "sys/environment.hpp"
#include "text/percent.hpp"
#include "text/quoted.hpp"
#include "text/utf8.hpp"

namespace pg {
namespace {

// The whole text must be one number that fits T: for a 16-bit T, "5432" parses, while "", "+1",
// "80x" and "65536" give nullopt.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  T value{};
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use without reporting an error, so the end
  // has to be compared as well.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<SslMode> parse_ssl_mode(std::string_view text) {
  std::string lower(text);
  // Folds ASCII letters by hand, independent of the locale: "Verify-Full" matches, "verify_full"
  // does not.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "disable") return SslMode::disable;
  if (lower == "allow") return SslMode::allow;
  if (lower == "prefer") return SslMode::prefer;
  if (lower == "require") return SslMode::require;
  if (lower == "verify-ca") return SslMode::verify_ca;
  if (lower == "verify-full") return SslMode::verify_full;
  return std::nullopt;
}

bool is_ip_address(const std::string& text) {
  // Sized for the larger of the two address families; the bytes written are not used, only whether
  // inet_pton returned 1.
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// `what` names the part in the message; the value itself is never echoed, it may be a password.
std::string percent_decode(std::string_view text, std::string_view what, bool plus_is_space = false) {
  // The parameter `text` does not hide the namespace here: lookup of a name before `::` ignores
  // variables.
  auto out = text::percent_decode(text, text::StrayPercent::refuse, plus_is_space);
  if (!out) throw ConfigError("invalid percent-encoding in " + std::string(what));
  if (!text::is_valid_utf8(*out))
    throw ConfigError(std::string(what) + " is not valid UTF-8 when percent-decoded");
  // Moves out of the optional; a plain return of *out would copy the string.
  return std::move(*out);
}

// The pieces of an absolute URL, still percent-encoded.
struct Uri {
  // Views into the URL passed to split_uri(), which must outlive them. An absent part and an empty
  // one look the same: "u:@db" and "u@db" both leave password empty.
  std::string_view user, password, host, port, path, query;
};

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

Uri split_uri(std::string_view url) {
  std::size_t i = 0;
  if (url.empty() || !is_ascii_alpha(url[0])) throw ConfigError("relative URL without a base");
  while (i < url.size() && (is_ascii_alpha(url[i]) || is_ascii_digit(url[i]) || url[i] == '+' ||
                            url[i] == '-' || url[i] == '.'))
    ++i;
  if (i == url.size() || url[i] != ':') throw ConfigError("relative URL without a base");

  std::string_view rest = url.substr(i + 1);
  // The fragment goes first, so a '?' or '@' behind '#' has no meaning. A literal '#' in a
  // password must therefore be written %23.
  rest = rest.substr(0, rest.find('#'));
  Uri uri;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    uri.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // Without "//" there is no authority: "postgres:shop" yields only the path "shop", and host,
  // port and user come from the other layers.
  if (!rest.starts_with("//")) {
    uri.path = rest;
    return uri;
  }
  rest.remove_prefix(2);
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  uri.path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

  // The last '@' ends the user info and the first ':' divides it, so "u:a@b:c@db" gives user "u",
  // password "a@b:c" and host "db".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    uri.user = userinfo.substr(0, colon);
    if (colon != std::string_view::npos) uri.password = userinfo.substr(colon + 1);
    authority.remove_prefix(at + 1);
  }

  // Either empty or starting with ':', which is why the port below begins at offset 1.
  std::string_view after_host;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw ConfigError("invalid IPv6 address");
    uri.host = authority.substr(1, close - 1);
    if (!is_ip_address(std::string(uri.host)) || uri.host.find(':') == std::string_view::npos)
      throw ConfigError("invalid IPv6 address");
    after_host = authority.substr(close + 1);
    if (!after_host.empty() && after_host.front() != ':') throw ConfigError("invalid IPv6 address");
  } else {
    const auto colon = authority.find(':');
    uri.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      if (uri.host.empty()) throw ConfigError("empty host");
      after_host = authority.substr(colon);
    }
    for (const char c : uri.host) {
      // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
      // control characters. '%' is let through because the host is decoded later.
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F ||
          std::string_view("<>[\\]^|").find(c) != std::string_view::npos)
        throw ConfigError("invalid domain character");
    }
  }
  if (!after_host.empty()) {
    // "db:" leaves the port empty, which counts as not given. The range is checked in apply_uri().
    uri.port = after_host.substr(1);
    for (const char c : uri.port) {
      if (!is_ascii_digit(c)) throw ConfigError("invalid port number");
    }
  }
  return uri;
}

// Joins with a space, so options from the URL follow those from PGOPTIONS instead of replacing
// them.
void append_option(std::optional<std::string>& options, std::string_view option) {
  if (options && !options->empty()) {
    *options += ' ';
    *options += option;
  } else {
    options = std::string(option);
  }
}

// The server splits its options string at white space; a backslash keeps a character literal.
std::string escape_option_value(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '\\' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') out += '\\';
    out += c;
  }
  return out;
}

std::string os_login_name() {
  // getpwuid returns storage that later calls may overwrite, so the name is copied into the
  // returned string at once. No entry for the effective user gives an empty name.
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr && entry->pw_name != nullptr ? entry->pw_name : "";
}

std::filesystem::path os_home_directory() {
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// Good for one parse: the settings are moved out at the end. The sources are held by reference and
// must outlive the parser.
class SettingsParser {
 public:
  explicit SettingsParser(const SettingsSources& sources) : sources_(sources) {}

  Settings parse(std::string_view url) {
    // The order is the precedence: each step overwrites what the one before it set, and finish()
    // fills only gaps.
    apply_environment();
    apply_uri(split_uri(url));
    finish();
    return std::move(settings_);
  }

 private:
  std::optional<std::string> variable(std::string_view name) const {
    // With no environment function supplied, every variable counts as unset.
    return sources_.environment ? sources_.environment(name) : std::nullopt;
  }

  void apply_environment() {
    if (auto port = variable("PGPORT")) {
      if (auto value = parse_unsigned<std::uint16_t>(*port)) settings_.port = *value;
    }
    // An empty PGHOST or PGUSER counts as unset. The optional settings below are taken as they
    // come, so an empty PGPASSWORD is still a password and keeps finish() from reading the
    // password file.
    if (auto host = variable("PGHOST"); host && !host->empty()) host_ = std::move(*host);
    if (auto user = variable("PGUSER"); user && !user->empty()) settings_.user = std::move(*user);
    settings_.dbname = variable("PGDATABASE");
    settings_.password = variable("PGPASSWORD");
    settings_.ssl_root_cert = variable("PGSSLROOTCERT");
    settings_.ssl_cert = variable("PGSSLCERT");
    settings_.ssl_key = variable("PGSSLKEY");
    if (auto mode = variable("PGSSLMODE")) {
      if (auto value = parse_ssl_mode(*mode)) settings_.ssl_mode = *value;
    }
    settings_.application_name = variable("PGAPPNAME");
    settings_.options = variable("PGOPTIONS");
  }

  // Only parts that are not empty override the environment. Parameters are applied last, so
  // "//db1/shop?host=db2" ends with host "db2".
  void apply_uri(const Uri& uri) {
    if (!uri.host.empty()) host_ = percent_decode(uri.host, "the host");
    if (!uri.port.empty()) {
      const auto port = parse_unsigned<std::uint16_t>(uri.port);
      // split_uri() let through any run of digits; a value such as 70000 fails here.
      if (!port) throw ConfigError("invalid port number");
      settings_.port = *port;
    }
    if (!uri.user.empty()) settings_.user = percent_decode(uri.user, "the user name");
    if (!uri.password.empty()) settings_.password = percent_decode(uri.password, "the password");
    // Strips the leading slashes. For "" or "/" the search returns npos, which min() turns into
    // the path's length, so the name comes out empty and PGDATABASE stands.
    if (const auto db = uri.path.substr(std::min(uri.path.find_first_not_of('/'), uri.path.size()));
        !db.empty())
      settings_.dbname = std::string(db);

    std::string_view query = uri.query;
    while (!query.empty()) {
      const auto amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
      // Passes over the empty pieces left by "a=1&&b=2" or a trailing '&'.
      if (pair.empty()) continue;
      const auto eq = pair.find('=');
      // Split before decoding, so %26 and %3D can stand inside a value. '+' means a space only
      // here in the query; in a user name or password it stays a plus.
      const std::string name = percent_decode(pair.substr(0, eq), "a query parameter name", true);
      const std::string value = eq == std::string_view::npos
                                    ? std::string{}
                                    : percent_decode(pair.substr(eq + 1), "a query parameter value", true);
      apply_parameter(name, value);
    }
  }

  // Applied in URL order, so the last of several equal names wins, except that options accumulate.
  // A name that matches no branch is ignored.
  void apply_parameter(const std::string& name, const std::string& value) {
    if (name == "sslmode" || name == "ssl-mode") {
      const auto mode = parse_ssl_mode(value);
      if (!mode) throw ConfigError("unknown value " + text::quoted(value) + " for `ssl_mode`");
      settings_.ssl_mode = *mode;
    } else if (name == "sslrootcert" || name == "ssl-root-cert" || name == "ssl-ca") {
      settings_.ssl_root_cert = value;
    } else if (name == "sslcert" || name == "ssl-cert") {
      settings_.ssl_cert = value;
    } else if (name == "sslkey" || name == "ssl-key") {
      settings_.ssl_key = value;
    } else if (name == "statement-cache-capacity") {
      const auto capacity = parse_unsigned<std::size_t>(value);
      if (!capacity)
        throw ConfigError("invalid value " + text::quoted(value) + " for `statement-cache-capacity`");
      settings_.statement_cache_capacity = *capacity;
    } else if (name == "keepalives" || name == "keepalives_idle" || name == "keepalives_interval" ||
               name == "keepalives_count" || name == "tcp_user_timeout") {
      const auto number = parse_unsigned<unsigned>(value);
      // keepalives is a switch, 0 or 1; the other four take any number that fits unsigned.
      if (!number || (name == "keepalives" && *number > 1))
        throw ConfigError("invalid value " + text::quoted(value) + " for `" + name + "`");
      // The last arm takes whatever is left, so a name added to the condition above needs its own
      // arm here, or it would set tcp_user_timeout.
      unsigned Settings::*field = name == "keepalives"            ? &Settings::keepalives
                                  : name == "keepalives_idle"     ? &Settings::keepalives_idle
                                  : name == "keepalives_interval" ? &Settings::keepalives_interval
                                  : name == "keepalives_count"    ? &Settings::keepalives_count
                                                                  : &Settings::tcp_user_timeout;
      settings_.*field = *number;
    } else if (name == "host") {
      if (!value.empty()) host_ = value;
    } else if (name == "hostaddr") {
      if (!is_ip_address(value))
        throw ConfigError("invalid value " + text::quoted(value) + " for `hostaddr`: not an IP address");
      // Shares host_ with "host", so whichever of the two comes later in the URL wins.
      host_ = value;
    } else if (name == "port") {
      const auto port = parse_unsigned<std::uint16_t>(value);
      if (!port) throw ConfigError("invalid value " + text::quoted(value) + " for `port`");
      settings_.port = *port;
    } else if (name == "dbname") {
      settings_.dbname = value;
    } else if (name == "user") {
      settings_.user = value;
    } else if (name == "password") {
      settings_.password = value;
    } else if (name == "application_name") {
      settings_.application_name = value;
    } else if (name == "options") {
      append_option(settings_.options, value);
    } else if (name.starts_with("options[") && name.ends_with(']') && name.size() > 9) {
      // 8 characters of "options[" and the final ']' make 9: "options[search_path]" has 20,
      // leaving the 11 of "search_path". The size test above rules out an empty key.
      const std::string_view key = std::string_view(name).substr(8, name.size() - 9);
      append_option(settings_.options, "-c " + escape_option_value(key) + "=" + escape_option_value(value));
    }
  }

  void finish() {
    if (host_) {
      settings_.host = std::move(*host_);
    } else {
      settings_.host = "localhost";
      // Needs the final port: 5433 looks for ".s.PGSQL.5433". The first directory holding that
      // file becomes the host, which libpq reads as a Unix socket directory.
      const std::string socket = ".s.PGSQL." + std::to_string(settings_.port);
      for (const auto& dir : sources_.socket_directories) {
        std::error_code ec;
        // The overload with an error code reports a directory that cannot be examined as false
        // instead of throwing, and the search goes on.
        if (std::filesystem::exists(dir / socket, ec)) {
          settings_.host = dir.string();
          break;
        }
      }
    }
    if (settings_.user.empty())
      settings_.user = sources_.login_name ? sources_.login_name() : os_login_name();
    // Comes last because the lookup is given the settings with host, port and user already filled
    // in. An empty password counts as given.
    if (!settings_.password) {
      auto file = variable("PGPASSFILE");
      auto home = variable("HOME");
      const std::filesystem::path path =
          file ? std::filesystem::path(*file)
               : (home ? std::filesystem::path(*home) : os_home_directory()) / ".pgpass";
      settings_.password = password_from_file(path, settings_);
    }
  }

  const SettingsSources& sources_;
  Settings settings_;
  std::optional<std::string> host_;  // given by PGHOST, the URI or a parameter
};

}  // namespace

Settings parse_settings(std::string_view url, const SettingsSources& sources) {
  return SettingsParser(sources).parse(url);
}

// Fills either settings or problem. Only ConfigError becomes a problem text; any other exception,
// such as a failed allocation, passes to the caller.
UrlSettings settings_from_url(const char* url, const UrlProblemWords& words) {
  UrlSettings out;
  if (!url) {
    out.problem = words.unset;
  } else if (!text::is_valid_utf8(url)) {
    out.problem = words.not_utf8;
  } else {
    try {
      out.settings = parse_settings(url);
    } catch (const ConfigError& e) {
      out.problem = std::string(words.unusable).append(e.what());
    }
  }
  return out;
}

}  // namespace pg
