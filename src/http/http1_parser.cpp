#include "http/http1_parser.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

namespace http::http1 {

namespace bhttp = boost::beast::http;

RequestParser::RequestParser() {
  header_limit(static_cast<std::uint32_t>(k_max_head));
  body_limit(k_max_body);
  eager(true);
}

std::size_t leading_empty_lines(std::string_view bytes) {
  std::size_t at = 0;
  for (;;) {
    if (bytes.substr(at, 1) == "\n")
      at += 1;
    else if (bytes.substr(at, 2) == "\r\n")
      at += 2;
    else
      return at;
  }
}

unsigned RequestParser::rejection(error_code ec) const {
  if (rejection_ != 0) return rejection_;
  if (ec == bhttp::error::body_limit) return 413;
  return ec == bhttp::error::header_limit ? 431 : 400;
}

void RequestParser::on_request_impl(verb, string_view method, string_view target, int version,
                                    error_code& ec) {
  if (target.size() > k_max_target) {
    rejection_ = 414;
    ec = bhttp::error::header_limit;
    return;
  }
  // The grammar admits any digit pair; only the two versions served here are valid.
  if (version != 10 && version != 11) {
    ec = bhttp::error::bad_version;
    return;
  }
  fields_.method = method_of(method);
  version_ = version;
  fields_.target.assign(target.data(), target.size());
}

// A Host field's value as RFC 9112, 3.2 and RFC 3986, 3.2.2 allow it: empty, or a host (a name of
// unreserved characters, percent-escapes and sub-delimiters, or an address in brackets) and an optional
// ":port". A value with a space, a "/", an "@" or a byte outside ASCII names no host.
bool valid_host(std::string_view value) {
  const auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
  };
  std::size_t at = 0;
  if (value.starts_with('[')) {
    const std::size_t end = value.find(']');
    if (end == std::string_view::npos) return false;
    for (char c : value.substr(1, end - 1))
      if (!name_char(c) && c != ':') return false;
    at = end + 1;
  } else {
    while (at < value.size() && name_char(value[at])) ++at;
  }
  if (at == value.size()) return true;
  if (value[at] != ':') return false;
  for (char c : value.substr(at + 1))
    if (c < '0' || c > '9') return false;
  return true;
}

void RequestParser::on_field_impl(field name, string_view name_string, string_view value, error_code& ec) {
  if (++field_count_ > k_max_fields) {
    rejection_ = 431;
    ec = bhttp::error::header_limit;
    return;
  }
  // Host and Transfer-Encoding are this protocol's framing; the service's own fields go to the holder.
  if (name == field::host) {
    ++hosts_;
    bad_host_ = bad_host_ || !valid_host(value);
  } else if (name == field::transfer_encoding)
    transfer_encoding_ = true;
  else if (name == field::expect)
    // An HTTP/1.0 client does not know the expectation, and gets no interim answer (RFC 9110, 10.1.1).
    expects_continue_ = version_ == 11 && boost::beast::iequals(value, "100-continue");
  else
    fields_.keep(name_string, value);
}

void RequestParser::on_header_impl(error_code& ec) {
  // Beast takes a Transfer-Encoding whose last coding is not chunked as no body at all; a peer that
  // reads the body by that coding would see what follows as another request, so the length is unknown.
  if (transfer_encoding_ && !chunked()) {
    ec = bhttp::error::bad_transfer_encoding;
    return;
  }
  // A request names its one host; 1.1 requires the field, 1.0 predates it.
  if (hosts_ > 1 || (hosts_ == 0 && !http10()) || bad_host_) ec = bhttp::error::bad_field;
}

}  // namespace http::http1
