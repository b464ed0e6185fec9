#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace http {

// The method a request line or a :method field names. Method names are case-sensitive.
Method method_of(std::string_view name);

// The parts of a request the service reads, copied out of the parser's buffers as they arrive: both
// protocols fill one of these per request, and the Request handed to the service views it.
struct RequestFields {
  Method method = Method::other;
  std::string target;
  std::optional<std::string> origin;
  std::optional<std::string> access_control_request_method;
  std::optional<std::string> access_control_request_headers;

  // Copies `value` when `name` (letter case ignored) is one of the fields above. The first of repeated
  // fields wins; any other field is dropped.
  void keep(std::string_view name, std::string_view value);

  // What the kept text takes: the bytes a client makes the service hold for this request.
  std::size_t bytes() const;

  // Views into this, valid while it lives; the client address is the session's to set.
  Request request() const;
};

}  // namespace http
