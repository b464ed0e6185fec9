#pragma once

#include <charconv>
#include <cstddef>
#include <optional>
#include <string_view>

#include "http/message.hpp"

namespace http {

// The seconds a 503 asks a client to wait before it asks again.
inline constexpr std::string_view k_retry_after = "5";

// What a session adds to an answer's own fields as it frames the answer.
struct Framing {
  std::string_view content_length;  // the body's size, also for HEAD
  std::string_view connection;      // HTTP/1's connection field; empty for none, and always for HTTP/2
  std::string_view date;
};

// Calls visit(name, value) for each header field of `answer`, in the order both protocols send them:
// the one list of the fields the service sends. Each protocol puts its status (status line or :status)
// before them. `Answer` is a Response, or the stand-in below.
template <class Answer, class Visit>
constexpr void for_each_field(const Answer& answer, const Framing& framing, Visit&& visit) {
  if (!answer.content_type.empty()) visit("content-type", answer.content_type);
  visit("content-length", framing.content_length);
  if (answer.allow_get_head) visit("allow", "GET,HEAD");
  // The service cannot serve now (no database connection, or overloaded): a client may ask again later.
  if (answer.status == 503) visit("retry-after", k_retry_after);
  // The CORS layer (cors.cpp) sets `cors` and the three values it mirrors from the request; the fields
  // that never vary are spelled out here only.
  if (answer.cors) {
    if (answer.allow_origin) visit("access-control-allow-origin", *answer.allow_origin);
    visit("access-control-allow-credentials", "true");
    visit("vary", "origin");
    visit("vary", "access-control-request-method");
    visit("vary", "access-control-request-headers");
    if (answer.allow_methods) visit("access-control-allow-methods", *answer.allow_methods);
    if (answer.allow_headers) visit("access-control-allow-headers", *answer.allow_headers);
  }
  if (!framing.connection.empty()) visit("connection", framing.connection);
  visit("date", framing.date);
}

namespace detail {

// An answer with every optional field present, for counting. The walk reads each of its members, so a
// field added to the walk under a new condition does not compile until it is added here too.
struct EveryField {
  unsigned status = 503;
  std::string_view content_type = "-";
  bool allow_get_head = true;
  bool cors = true;
  std::optional<std::string_view> allow_origin = "-";
  std::optional<std::string_view> allow_methods = "-";
  std::optional<std::string_view> allow_headers = "-";
};

}  // namespace detail

// The most header fields one answer carries, in either protocol: counted by walking the stand-in.
inline constexpr std::size_t k_max_response_fields = [] {
  std::size_t n = 0;
  for_each_field(detail::EveryField{}, Framing{"0", "close", "-"},
                 [&n](std::string_view, std::string_view) { ++n; });
  return n;
}();

// A number's decimal digits, on the stack: a status code or a content length.
class Decimal {
 public:
  explicit Decimal(std::size_t value)
      : size_(static_cast<std::size_t>(std::to_chars(digits_, digits_ + sizeof digits_, value).ptr -
                                       digits_)) {}
  std::string_view view() const { return {digits_, size_}; }

 private:
  char digits_[20];  // the largest std::size_t has 20
  std::size_t size_;
};

}  // namespace http
