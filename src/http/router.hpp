#pragma once

#include <boost/asio/awaitable.hpp>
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

#include "http/answers.hpp"
#include "http/failure.hpp"
#include "http/message.hpp"
#include "http/path_param.hpp"

namespace http {

namespace asio = boost::asio;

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

// The request path: the target up to the query string.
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
// other methods get 405, unmatched paths 404. A handler that throws gets the failure answer. Copies
// share one table and one State, which every handler receives.
template <class State>
class Router {
 public:
  template <std::size_t N>
  Router(const RouteSpec<State> (&routes)[N], State state) : Router(std::span(routes), std::move(state)) {}

  Router(std::span<const RouteSpec<State>> routes, State state)
      : table_(std::make_shared<Table>(Table{{}, std::move(state)})) {
    for (const RouteSpec<State>& entry : routes) {
      Route route{PathPattern(entry.path), entry.handler};
      const bool takes_param = !std::holds_alternative<typename RouteHandler<State>::Plain>(entry.handler.fn);
      if (route.pattern.has_param() != takes_param) {
        throw std::invalid_argument("route " + std::string(entry.path) +
                                    ": parameter does not fit its handler");
      }
      table_->routes.push_back(std::move(route));
    }
  }

  asio::awaitable<Response> operator()(const Request& request) const { return serve(table_, request); }

 private:
  struct Route {
    PathPattern pattern;
    RouteHandler<State> handler;
  };
  struct Table {
    std::vector<Route> routes;
    State state;
  };

  // Holds the table by shared handle, so a request in flight keeps it alive on its own.
  static asio::awaitable<Response> serve(std::shared_ptr<Table> table, const Request& request) {
    std::exception_ptr failure;
    try {
      const std::string_view path = path_of(request.target);
      for (const Route& route : table->routes) {
        const std::optional<std::string_view> segment = route.pattern.match(path);
        if (!segment) continue;
        if (request.method != Method::get && request.method != Method::head) co_return method_not_allowed();
        co_return co_await run(route, *segment, table->state);
      }
      co_return not_found();
    } catch (...) {
      failure = std::current_exception();
    }
    co_return answer_failure(failure);
  }

  static asio::awaitable<Response> run(const Route& route, std::string_view segment, State& state) {
    using Handler = RouteHandler<State>;
    std::string body;
    if (const auto* plain = std::get_if<typename Handler::Plain>(&route.handler.fn)) {
      body = co_await (*plain)(state);
    } else if (const auto* text = std::get_if<typename Handler::Text>(&route.handler.fn)) {
      auto param = decode_text_param(segment, route.pattern.param_name());
      if (auto* rejected = std::get_if<Rejection>(&param))
        co_return path_rejection(std::move(rejected->body));
      body = co_await (*text)(std::move(std::get<std::string>(param)), state);
    } else {
      auto param = decode_int_param(segment, route.pattern.param_name());
      if (auto* rejected = std::get_if<Rejection>(&param))
        co_return path_rejection(std::move(rejected->body));
      body = co_await std::get<typename Handler::Int>(route.handler.fn)(std::get<std::int32_t>(param), state);
    }
    co_return json_answer(std::move(body));
  }

  std::shared_ptr<Table> table_;
};

}  // namespace http
