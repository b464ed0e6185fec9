#include "http/cors.hpp"

#include <memory>

namespace http {

namespace asio = boost::asio;

namespace {

// Marks `answer` for the CORS fields (for_each_field spells them out) and mirrors the request's origin,
// replacing one the inner service set.
void add_cors_fields(Response& answer, const Request& request) {
  answer.cors = true;
  if (request.origin) answer.allow_origin.emplace(*request.origin);
}

// The answer to OPTIONS: 200, empty body, the request's method and header requests mirrored.
Response preflight_answer(const Request& request) {
  Response answer;  // 200, empty body
  add_cors_fields(answer, request);
  if (request.access_control_request_method)
    answer.allow_methods.emplace(*request.access_control_request_method);
  if (request.access_control_request_headers) {
    answer.allow_headers.emplace(*request.access_control_request_headers);
  }
  return answer;
}

// Takes the inner service by shared handle, so a request in flight keeps it alive on its own.
asio::awaitable<Response> serve(std::shared_ptr<const Service> inner, const Request& request) {
  if (request.method == Method::options) co_return preflight_answer(request);
  Response answer = co_await (*inner)(request);
  add_cors_fields(answer, request);
  co_return answer;
}

}  // namespace

Service with_cors(Service inner) {
  return [inner = std::make_shared<const Service>(std::move(inner))](const Request& request) {
    return serve(inner, request);
  };
}

}  // namespace http
