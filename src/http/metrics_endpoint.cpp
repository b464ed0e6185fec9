#include "http/metrics_endpoint.hpp"

#include <memory>

#include "http/answers.hpp"
#include "http/router.hpp"

namespace http {

namespace {

using Render = std::function<std::string()>;

// Takes `render` by shared handle, as the coroutine may outlive the call that started it.
boost::asio::awaitable<Response> serve(std::shared_ptr<const Render> render, const Request& request) {
  if (path_of(request.target) != "/metrics") co_return not_found();
  if (request.method != Method::get && request.method != Method::head) co_return method_not_allowed();
  Response answer;
  answer.content_type = "text/plain; version=0.0.4; charset=utf-8";
  answer.body = (*render)();
  co_return answer;
}

}  // namespace

Service metrics_endpoint(Render render) {
  return [render = std::make_shared<const Render>(std::move(render))](const Request& request) {
    return serve(render, request);
  };
}

}  // namespace http
