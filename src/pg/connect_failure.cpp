#include "pg/connect_failure.hpp"

#include <array>

namespace pg {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes)
    if (text.starts_with(p)) return true;
  return false;
}

// libpq does not hand out the SQLSTATE of a failed start-up, so the server's own messages for
// 53300 (too many connections) and 57P03 (cannot connect now) are recognised by their text.
constexpr std::array busy_messages{
    std::string_view{"sorry, too many clients already"},
    std::string_view{"remaining connection slots are reserved"},
    std::string_view{"too many connections for"},
    std::string_view{"the database system is starting up"},
    std::string_view{"the database system is not yet accepting connections"},
    std::string_view{"the database system is not accepting connections"},
    std::string_view{"the database system is shutting down"},
    std::string_view{"the database system is in recovery mode"},
};

}  // namespace

ConnectFailure classify_connect_failure(std::string_view message) {
  // "connection to server at "h" (a), port p failed: <cause>\n\t<hint>\n", once per attempt.
  if (auto at = message.rfind("failed: "); at != std::string_view::npos) message.remove_prefix(at + 8);
  if (auto nl = message.find('\n'); nl != std::string_view::npos) message = message.substr(0, nl);
  while (!message.empty() && (message.back() == ' ' || message.back() == '\r')) message.remove_suffix(1);

  using Kind = ConnectFailure::Kind;
  std::string cause(message);
  if (starts_with_any(message, {"FATAL:  ", "ERROR:  ", "PANIC:  "})) {
    cause = cause.substr(cause.find(":  ") + 3);
    for (auto busy : busy_messages)
      if (contains(cause, busy)) return {Kind::busy, "error returned from database: " + cause};
    return {Kind::database, "error returned from database: " + cause};
  }
  if (message.starts_with("fe_sendauth:") || contains(message, "SCRAM"))
    return {Kind::database, "error returned from database: " + cause};
  if (contains(message, "server does not support SSL"))
    return {Kind::tls,
            "error occurred while attempting to establish a TLS connection: server does not support TLS"};
  if (contains(message, "SSL") || contains(message, "certificate")) {
    if (message.starts_with("SSL error: ")) cause = cause.substr(11);
    return {Kind::tls, "error occurred while attempting to establish a TLS connection: " + cause};
  }
  if (contains(message, "Too many open files"))
    return {Kind::descriptors, "error communicating with database: " + cause};
  // A Unix socket that does not exist yet is a server that is not listening yet, like a refused port.
  if (contains(message, "Connection refused") || contains(message, "No such file or directory"))
    return {Kind::refused, "error communicating with database: " + cause};
  return {Kind::network, "error communicating with database: " + cause};
}

}  // namespace pg
