#include "pg/settings.hpp"

namespace pg {
namespace {

// A path that can never exist: stat() fails with ENOTDIR, so libpq treats the file as absent.
constexpr const char* k_no_file = "/dev/null/nonexistent";
constexpr const char* k_system_roots = "/etc/ssl/certs/ca-certificates.crt";

// libpq sends only a few keywords as startup parameters; the session settings every connection
// needs ride in the options string instead, after the user's own.
constexpr const char* k_session_options = "-c DateStyle=ISO,\\ MDY -c TimeZone=UTC -c extra_float_digits=3";

const char* ssl_mode_name(SslMode mode) {
  switch (mode) {
    case SslMode::disable:
      return "disable";
    case SslMode::allow:
      return "allow";
    case SslMode::prefer:
      return "prefer";
    case SslMode::require:
      return "require";
    case SslMode::verify_ca:
      return "verify-ca";
    case SslMode::verify_full:
      return "verify-full";
  }
  return "prefer";
}

}  // namespace

LibpqParameters::Arrays LibpqParameters::arrays() const {
  Arrays a;
  for (const auto& [k, v] : pairs) {
    a.keywords.push_back(k.c_str());
    a.values.push_back(v.c_str());
  }
  a.keywords.push_back(nullptr);
  a.values.push_back(nullptr);
  return a;
}

LibpqParameters libpq_parameters(const Settings& settings, const std::string& hostaddr) {
  LibpqParameters parameters;
  auto& p = parameters.pairs;
  p.emplace_back("host", settings.host);
  if (!hostaddr.empty()) p.emplace_back("hostaddr", hostaddr);
  p.emplace_back("port", std::to_string(settings.port));
  if (!settings.user.empty()) p.emplace_back("user", settings.user);
  if (settings.password) p.emplace_back("password", *settings.password);
  if (settings.dbname) p.emplace_back("dbname", *settings.dbname);
  p.emplace_back("sslmode", ssl_mode_name(settings.ssl_mode));

  // libpq verifies the chain under any mode when ~/.postgresql/root.crt exists; certificates are
  // checked only when verification was asked for, so the other modes get a root file that is never
  // there.
  const bool verify = settings.ssl_mode == SslMode::verify_ca || settings.ssl_mode == SslMode::verify_full;
  p.emplace_back("sslrootcert", verify ? settings.ssl_root_cert.value_or(k_system_roots) : k_no_file);
  if (settings.ssl_cert) p.emplace_back("sslcert", *settings.ssl_cert);
  if (settings.ssl_key) p.emplace_back("sslkey", *settings.ssl_key);
  if (settings.application_name) p.emplace_back("application_name", *settings.application_name);

  std::string options = settings.options.value_or("");
  if (!options.empty()) options += ' ';
  p.emplace_back("options", options + k_session_options);
  p.emplace_back("keepalives", std::to_string(settings.keepalives));
  p.emplace_back("keepalives_idle", std::to_string(settings.keepalives_idle));
  p.emplace_back("keepalives_interval", std::to_string(settings.keepalives_interval));
  p.emplace_back("keepalives_count", std::to_string(settings.keepalives_count));
  p.emplace_back("tcp_user_timeout", std::to_string(settings.tcp_user_timeout));
  p.emplace_back("client_encoding", "UTF8");
  p.emplace_back("gssencmode", "disable");
  // The password file was read already, by our own rules; libpq must not read one again.
  p.emplace_back("passfile", k_no_file);
  return parameters;
}

}  // namespace pg
