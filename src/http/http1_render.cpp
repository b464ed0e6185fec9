#include "http/http1_render.hpp"

#include <boost/beast/http/status.hpp>

#include "http/date.hpp"
#include "http/response_fields.hpp"

namespace http::http1 {

void render_head(std::string& out, const Response& response, bool http10, std::string_view connection) {
  out.append(http10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  out.append(Decimal(response.status).view());
  out.push_back(' ');
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(response.status));
  out.append(reason.data(), reason.size());
  out.append("\r\n");
  const Decimal length(response.body.size());
  for_each_field(response, {length.view(), connection, http_date()},
                 [&out](std::string_view name, std::string_view value) {
                   out.append(name);
                   out.append(": ");
                   out.append(value);
                   out.append("\r\n");
                 });
  out.append("\r\n");
}

}  // namespace http::http1
