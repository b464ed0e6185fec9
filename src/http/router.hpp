#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "admission/admission.hpp"
#include "http/answers.hpp"
#include "http/failure.hpp"
#include "http/message.hpp"
#include "http/path_param.hpp"
#include "metrics/metrics.hpp"
#include "runtime/asio.hpp"

namespace http {

// A route's path: literal segments and at most one ":name" segment, matched byte for byte against the
// still percent-encoded request path.
class PathPattern {
 public:
  explicit PathPattern(std::string_view pattern);

  // The raw parameter segment (empty for a route without one) when `path` matches.
  std::optional<std::string_view> match(std::string_view path) const;

  bool has_param() const { return has_param_; }
  std::string_view param_name() const { return name_; }

 private:
  std::string prefix_;  // everything before the parameter segment, or the whole pattern
  std::string suffix_;  // everything after it
  std::string name_;
  bool has_param_ = false;
};

// The request path: the target up to the query string, and for a target in absolute form
// ("http://host/info/1") from the path after its authority.
std::string_view path_of(std::string_view target);

// A handler and the kind of path parameter it takes; made by the *_route helpers below. Every handler
// returns the JSON body of its answer, or throws.
template <class State>
struct RouteHandler {
  using Plain = asio::awaitable<std::string> (*)(State&);
  using Text = asio::awaitable<std::string> (*)(std::string, State&);
  using Int = asio::awaitable<std::string> (*)(std::int32_t, State&);

  std::variant<Plain, Text, Int> fn;
};

template <class State>
RouteHandler<State> plain_route(asio::awaitable<std::string> (*fn)(State&)) {
  return {fn};
}

template <class State>
RouteHandler<State> text_route(asio::awaitable<std::string> (*fn)(std::string, State&)) {
  return {fn};
}

template <class State>
RouteHandler<State> int_route(asio::awaitable<std::string> (*fn)(std::int32_t, State&)) {
  return {fn};
}

template <class State>
struct RouteSpec {
  std::string_view path;
  RouteHandler<State> handler;
};

// Picks the first route, in registration order, whose path matches; GET and HEAD run its handler,
// other methods get 405, unmatched paths 404. A handler that throws is answered by answer_failure with
// `policy`, the application's reading of its errors (failure.hpp; none: every one is a 500). Copies
// share one table and one State, which every handler receives.
template <class State>
class Router {
 public:
  template <std::size_t N>
  Router(const RouteSpec<State> (&routes)[N], State state, FailurePolicy policy = nullptr)
      : Router(std::span(routes), std::move(state), policy) {}

  Router(std::span<const RouteSpec<State>> routes, State state, FailurePolicy policy = nullptr)
      : table_(std::make_shared<Table>(Table{{}, std::move(state), policy})) {
    for (const RouteSpec<State>& entry : routes) {
      Route route{PathPattern(entry.path), entry.handler};
      const bool takes_param = !std::holds_alternative<typename RouteHandler<State>::Plain>(entry.handler.fn);
      if (route.pattern.has_param() != takes_param) {
        throw std::invalid_argument("route " + std::string(entry.path) +
                                    ": parameter does not fit its handler");
      }
      route.metric = metrics::route(entry.path);
      table_->routes.push_back(std::move(route));
    }
  }

  asio::awaitable<Response> operator()(const Request& request) const {
    return metrics::enabled() ? measured(table_, request) : serve(table_, request);
  }

 private:
  struct Route {
    PathPattern pattern;
    RouteHandler<State> handler;
    std::unique_ptr<std::atomic<std::size_t>> last_size = std::make_unique<std::atomic<std::size_t>>(0);
    std::size_t metric = metrics::k_no_route;
  };
  struct Table {
    std::vector<Route> routes;
    State state;
    FailurePolicy policy;
  };

  // serve(), counted for the metrics by the route's pattern.
  static asio::awaitable<Response> measured(std::shared_ptr<Table> table, const Request& request) {
    const auto began = metrics::Clock::now();
    std::size_t metric = metrics::k_no_route;
    Response response = co_await serve(std::move(table), request, &metric);
    // A request whose client went (a reset stream) got no answer: nothing to count.
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) co_return response;
    const auto protocol = request.version == Version::http2    ? metrics::Protocol::http2
                          : request.version == Version::http10 ? metrics::Protocol::http10
                                                               : metrics::Protocol::http11;
    metrics::request(metric, protocol, response.status, metrics::Clock::now() - began);
    co_return response;
  }

  // Holds the table by shared handle, so a request in flight keeps it alive on its own. `metric`, if
  // any, is set to the matching route's number for the metrics.
  static asio::awaitable<Response> serve(std::shared_ptr<Table> table, const Request& request,
                                         std::size_t* metric = nullptr) {
    std::exception_ptr failure;
    try {
      const std::string_view path = path_of(request.target);
      for (const Route& route : table->routes) {
        const std::optional<std::string_view> segment = route.pattern.match(path);
        if (!segment) continue;
        if (metric) *metric = route.metric;
        if (request.method != Method::get && request.method != Method::head) co_return method_not_allowed();
        co_return co_await run(route, *segment, table->state, request);
      }
      co_return not_found();
    } catch (...) {
      failure = std::current_exception();
    }
    co_return answer_failure(failure, table->policy, request);
  }

  // A handler runs once the process lets its request in (admission.hpp) and holds its slot until done;
  // a parameter that does not parse is answered without one.
  static asio::awaitable<Response> run(const Route& route, std::string_view segment, State& state,
                                       const Request& request) {
    using Handler = RouteHandler<State>;
    const auto* text = std::get_if<typename Handler::Text>(&route.handler.fn);
    const auto* number = std::get_if<typename Handler::Int>(&route.handler.fn);
    std::string text_param;
    std::int32_t int_param = 0;
    if (text) {
      auto param = decode_text_param(segment, route.pattern.param_name());
      if (auto* rejected = std::get_if<Rejection>(&param))
        co_return path_rejection(std::move(rejected->body));
      text_param = std::move(std::get<std::string>(param));
    } else if (number) {
      auto param = decode_int_param(segment, route.pattern.param_name());
      if (auto* rejected = std::get_if<Rejection>(&param))
        co_return path_rejection(std::move(rejected->body));
      int_param = std::get<std::int32_t>(param);
    }
    // One deadline for the whole request, from now: its wait to be let in and, for a State that can carry
    // it (the pool), every wait of its handler.
    const auto deadline = std::chrono::steady_clock::now() + admission::k_request_deadline;
    // Sized by the route's last answer: a route's answers are alike in size, whatever the parameter.
    const std::size_t units = admission::handler_units(route.last_size->load(std::memory_order_relaxed));
    const auto slot = co_await admission::admit(request.client, request.connection, units, deadline);
    std::optional<State> bound;
    State* handed = &state;
    if constexpr (requires { state.until(deadline); }) handed = &bound.emplace(state.until(deadline));
    std::string body;
    if (text)
      body = co_await (*text)(std::move(text_param), *handed);
    else if (number)
      body = co_await (*number)(int_param, *handed);
    else
      body = co_await std::get<typename Handler::Plain>(route.handler.fn)(*handed);
    // Stored only when it changes: every thread reads it, and each store would take its cache line away
    // from all of them.
    if (route.last_size->load(std::memory_order_relaxed) != body.size())
      route.last_size->store(body.size(), std::memory_order_relaxed);
    admission::answer_made(body.size());
    co_return json_answer(std::move(body));
  }

  std::shared_ptr<Table> table_;
};

}  // namespace http
