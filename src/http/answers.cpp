/*
 * Builds the service's fixed kinds of answer through one helper, which sets status, content type
 * and body and leaves the other Response fields at their defaults.
 */
#include "http/answers.hpp"

namespace http {

namespace {

Response answer(unsigned status, std::string_view content_type = {}, std::string body = {}) {
  Response r;
  r.status = status;
  r.content_type = content_type;
  r.body = std::move(body);
  return r;
}

}  // namespace

Response json_answer(std::string body) {
  return answer(200, "application/json", std::move(body));
}

Response path_rejection(std::string body) {
  return answer(400, "text/plain; charset=utf-8", std::move(body));
}

Response not_found() {
  return answer(404);
}

// HTTP wants a 405 to name the methods allowed, hence the extra flag.
Response method_not_allowed() {
  Response r = answer(405);
  r.allow_get_head = true;
  return r;
}

Response internal_error() {
  return answer(500);
}

Response service_unavailable() {
  return answer(503);
}

}  // namespace http
