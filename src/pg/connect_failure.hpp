#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace pg {

// Why a connection could not be opened. what() is the description a start-up failure prints.
class ConnectFailure : public std::runtime_error {
 public:
  enum class Kind {
    refused,      // nothing listening yet: worth retrying
    busy,         // the server cannot take a connection now (SQLSTATE 53300 or 57P03): worth retrying
    database,     // the server refused the login or the database
    tls,          // TLS could not be negotiated or verified
    network,      // any other communication failure
    descriptors,  // the process (or the system) has no file descriptor left for a socket
  };
  ConnectFailure(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
  Kind kind() const { return kind_; }
  bool retryable() const { return kind_ == Kind::refused || kind_ == Kind::busy; }

 private:
  Kind kind_;
};

// Classifies libpq's message for a failed connection attempt (PQerrorMessage), keeping only the
// cause of the last attempt, on one line.
ConnectFailure classify_connect_failure(std::string_view libpq_message);

}  // namespace pg
