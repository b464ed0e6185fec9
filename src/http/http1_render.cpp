/*
 * Serializes an answer's status line and header fields straight into the caller's string, with
 * for_each_field passing fields to the lambda from put_field.
 */
#include "http/http1_render.hpp"

#include <algorithm>
#include <boost/beast/http/status.hpp>

#include "http/date.hpp"
#include "http/response_fields.hpp"

namespace http::http1 {

namespace {

// Appends "name: value\r\n" to `out`, growing it once: a head has a dozen fields, on every answer.
auto put_field(std::string& out) {
  return [&out](std::string_view name, std::string_view value) {
    const std::size_t at = out.size();
    // The 4 covers colon, space and CRLF: "connection" with "close" adds 10 + 5 + 4 = 19 bytes.
    // The write pointer is taken only afterwards, since growing may move the storage.
    out.resize(at + name.size() + value.size() + 4);
    char* p = out.data() + at;
    p = std::copy(name.begin(), name.end(), p);
    *p++ = ':';
    *p++ = ' ';
    p = std::copy(value.begin(), value.end(), p);
    *p++ = '\r';
    *p = '\n';
  };
}

}  // namespace

// Appends without clearing, so a caller reusing `out` between answers must empty it first.
void render_head(std::string& out, const Response& response, bool http10, std::string_view connection) {
  out.append(http10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  out.append(Decimal(response.status).view());
  out.push_back(' ');
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(response.status));
  out.append(reason.data(), reason.size());
  out.append("\r\n");
  const Decimal length(response.body.size());
  for_each_field(response, {length.view(), connection, http_date()}, put_field(out));
  out.append("\r\n");
}

}  // namespace http::http1
