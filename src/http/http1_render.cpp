#include "http/http1_render.hpp"

#include <boost/beast/http/status.hpp>
#include <charconv>

#include "http/date.hpp"

namespace http::http1 {
namespace {

void put_number(std::string& out, std::size_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void put_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

}  // namespace

void render_head(std::string& out, const Response& response, bool http10, ConnectionField connection) {
  out.append(http10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  put_number(out, response.status);
  out.push_back(' ');
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(response.status));
  out.append(reason.data(), reason.size());
  out.append("\r\n");
  if (!response.content_type.empty()) put_field(out, "content-type", response.content_type);
  out.append("content-length: ");
  put_number(out, response.body.size());
  out.append("\r\n");
  if (response.allow_get_head) out.append("allow: GET,HEAD\r\n");
  if (response.cors) {
    if (response.allow_origin) put_field(out, "access-control-allow-origin", *response.allow_origin);
    out.append(
        "access-control-allow-credentials: true\r\n"
        "vary: origin\r\n"
        "vary: access-control-request-method\r\n"
        "vary: access-control-request-headers\r\n");
    if (response.allow_methods) put_field(out, "access-control-allow-methods", *response.allow_methods);
    if (response.allow_headers) put_field(out, "access-control-allow-headers", *response.allow_headers);
  }
  switch (connection) {
    case ConnectionField::none:
      break;
    case ConnectionField::keep_alive:
      out.append("connection: keep-alive\r\n");
      break;
    case ConnectionField::close:
      out.append("connection: close\r\n");
      break;
  }
  put_field(out, "date", http_date());
  out.append("\r\n");
}

}  // namespace http::http1
