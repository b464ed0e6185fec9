/*
 * Checks which keepalive and timeout values a database URI leads to. Each URI is parsed into
 * settings, the settings become libpq parameters, and the values are looked up there by key. The
 * sources besides the URI are replaced by fixed ones, so the machine running the test cannot
 * change a result.
 */
#include "pg/settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

pg::Settings parse(const std::string& url) {
  pg::SettingsSources sources;
  // Answers as if no variable were set, which leaves the URI and the defaults to decide.
  sources.environment = [](std::string_view) { return std::optional<std::string>(); };
  sources.socket_directories.clear();
  sources.login_name = [] { return std::string("tester"); };
  return pg::parse_settings(url, sources);
}

// A missing key gives "(none)", which no case expects, so it fails the comparison.
std::string parameter(const pg::LibpqParameters& p, const std::string& key) {
  const auto found =
      std::find_if(p.pairs.begin(), p.pairs.end(), [&](const auto& kv) { return kv.first == key; });
  return found == p.pairs.end() ? "(none)" : found->second;
}

// A database that stops answering is noticed within seconds by default; the URI may say otherwise, and a
// value that is no number is refused by its name.
TEST(DatabaseSettings, KeepalivesAreOnByDefaultAndTheUriMaySetThem) {
  struct Case {
    std::string query;
    std::string keepalives, idle, interval, count, user_timeout;  // empty: refused
  };
  // Each parameter falls back to its default separately: keepalives=0 still leaves 10, 5 and 3 in
  // place. Of a repeated key the last value counts, here 2.
  const Case cases[] = {
      {"", "1", "10", "5", "3", "15000"},
      {"?keepalives_idle=60&keepalives_count=9", "1", "60", "5", "9", "15000"},
      {"?keepalives=0&tcp_user_timeout=0", "0", "10", "5", "3", "0"},
      {"?keepalives_interval=1&keepalives_interval=2", "1", "10", "2", "3", "15000"},
      {"?keepalives=2", "", "", "", "", ""},
      {"?keepalives_idle=-1", "", "", "", "", ""},
      {"?tcp_user_timeout=ten", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    if (c.keepalives.empty()) {
      EXPECT_THROW(parse("postgres://u@db.example/x" + c.query), pg::ConfigError);
      continue;
    }
    const auto p = pg::libpq_parameters(parse("postgres://u@db.example/x" + c.query));
    EXPECT_EQ(parameter(p, "keepalives"), c.keepalives);
    EXPECT_EQ(parameter(p, "keepalives_idle"), c.idle);
    EXPECT_EQ(parameter(p, "keepalives_interval"), c.interval);
    EXPECT_EQ(parameter(p, "keepalives_count"), c.count);
    EXPECT_EQ(parameter(p, "tcp_user_timeout"), c.user_timeout);
  }
  // Caught by hand because EXPECT_THROW does not compare the message.
  try {
    parse("postgres://u@db.example/x?keepalives_idle=soon");
    ADD_FAILURE() << "accepted";
  } catch (const pg::ConfigError& e) {
    EXPECT_STREQ(e.what(), "invalid value \"soon\" for `keepalives_idle`");
  }
}

}  // namespace
