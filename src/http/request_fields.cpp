/*
 * Collects the few request parts the service reads into owned strings, then exposes them as a
 * Request of views.
 */
#include "http/request_fields.hpp"

#include <boost/beast/core/string.hpp>
#include <utility>

namespace http {

Method method_of(std::string_view name) {
  static constexpr std::pair<std::string_view, Method> known[] = {
      {"GET", Method::get}, {"HEAD", Method::head}, {"OPTIONS", Method::options}};
  for (const auto& [text, method] : known) {
    // An exact comparison, so "get" yields Method::other.
    if (name == text) return method;
  }
  return Method::other;
}

void RequestFields::keep(std::string_view name, std::string_view value) {
  using boost::beast::iequals;
  std::optional<std::string>* slot = nullptr;
  if (iequals(name, "origin"))
    slot = &origin;
  else if (iequals(name, "access-control-request-method"))
    slot = &access_control_request_method;
  else if (iequals(name, "access-control-request-headers"))
    slot = &access_control_request_headers;
  // The slot stays null for a name not listed above. A field with an empty value still fills its
  // slot, so a later repeat can't replace it.
  if (slot && !*slot) slot->emplace(value);
}

// Counts text lengths only, not field names or spare string capacity.
std::size_t RequestFields::bytes() const {
  std::size_t n = target.size();
  for (const auto* field : {&origin, &access_control_request_method, &access_control_request_headers}) {
    if (*field) n += (*field)->size();
  }
  return n;
}

// Version, client and connection keep their Request defaults here. Changing or moving these
// strings afterwards can leave the views dangling.
Request RequestFields::request() const {
  return {.method = method,
          .target = target,
          .origin = origin,
          .access_control_request_method = access_control_request_method,
          .access_control_request_headers = access_control_request_headers};
}

}  // namespace http
