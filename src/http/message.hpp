#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http {

enum class Method { get, head, options, other };
enum class Version : std::uint8_t { http10, http11, http2 };

// The few parts of a request the service reads; everything else is counted and dropped by the sessions.
// Views into the session's RequestFields (request_fields.hpp), valid until the answer has been written.
struct Request {
  Method method = Method::get;
  std::string_view target;  // as received: percent-encoded path, then an optional "?query"
  Version version = Version::http11;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> access_control_request_method;
  std::optional<std::string_view> access_control_request_headers;
  std::uint32_t client = 0;      // the peer's IPv4 address: whose turn its handler waits for
  std::uint64_t connection = 0;  // tells the address's connections apart, in the same wait
};

// An answer before framing. The field set is closed: both sessions send the fields that
// for_each_field (response_fields.hpp) makes of these members, so no layer can add one the service must
// not send.
struct Response {
  unsigned status = 200;
  std::string_view content_type;  // empty: no content-type field
  std::string body;
  bool allow_get_head = false;  // `allow: GET,HEAD` (method not allowed)

  // Set by the CORS layer; the engine's own error answers leave them unset.
  bool cors = false;
  std::optional<std::string> allow_origin;
  std::optional<std::string> allow_methods;
  std::optional<std::string> allow_headers;
};

}  // namespace http
