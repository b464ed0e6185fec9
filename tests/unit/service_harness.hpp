/*
 * Lets unit tests drive an asynchronous service as if it were a plain function, with no socket or
 * thread. A test builds a request, `call` runs it to its end on an event loop of its own, and the
 * handlers in `probe_routes` write what they received into the log of the `Probe` they are given.
 */
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/message.hpp"
#include "http/router.hpp"
#include "http/service.hpp"

namespace test {

namespace asio = boost::asio;

// Runs one request through `service` on a local io_context and returns the answer.
inline http::Response call(const http::Service& service, const http::Request& request) {
  asio::io_context io;
  std::optional<http::Response> answer;
  std::exception_ptr escaped;
  // The lambda may capture locals by reference because `run()` below finishes the coroutine before
  // they go out of scope.
  asio::co_spawn(io, service(request), [&](std::exception_ptr e, http::Response r) {
    escaped = e;
    answer = std::move(r);
  });
  io.run();
  // Rethrown here so that an exception leaving the service reaches the test as an ordinary C++
  // exception.
  if (escaped) std::rethrow_exception(escaped);
  return *answer;
}

inline http::Request request(http::Method method, std::string_view target) {
  http::Request r;
  r.method = method;
  r.target = target;
  return r;
}

// The state of the test routes: what each handler received, and what the failing one throws.
struct Probe {
  struct Log {
    std::vector<std::string> calls;  // "route(argument)"
    // Must be set before `/fail` is requested, as rethrowing a null `exception_ptr` is undefined
    // behaviour.
    std::exception_ptr failure;
  };
  // Held by shared pointer so that copies of a `Probe` write to the same log the test reads.
  std::shared_ptr<Log> log = std::make_shared<Log>();
};

inline asio::awaitable<std::string> lang_handler(std::string lang, Probe& probe) {
  probe.log->calls.push_back("lang(" + lang + ")");
  co_return "\"lang\"";
}

inline asio::awaitable<std::string> info_handler(std::int32_t id, Probe& probe) {
  probe.log->calls.push_back("info(" + std::to_string(id) + ")");
  co_return "[" + std::to_string(id) + "]";
}

inline asio::awaitable<std::string> tags_handler(std::int32_t id, Probe& probe) {
  probe.log->calls.push_back("tags(" + std::to_string(id) + ")");
  co_return "[]";
}

inline asio::awaitable<std::string> alltags_handler(Probe& probe) {
  probe.log->calls.push_back("alltags()");
  co_return "[\"all\"]";
}

// Fails after a real suspension, as a database step would.
inline asio::awaitable<std::string> failing_handler(Probe& probe) {
  // Logged before the suspension, so the call is on record even though no result follows.
  probe.log->calls.push_back("fail()");
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  std::rethrow_exception(probe.log->failure);
}

// `/tags` and `/tags/:project_id` do not compete, since a pattern has to match the whole path.
inline const http::RouteSpec<Probe> probe_routes[] = {
    {"/get_lang_id/:lang", http::text_route(lang_handler)}, {"/info/:lang_id", http::int_route(info_handler)},
    {"/tags/:project_id", http::int_route(tags_handler)},   {"/tags", http::plain_route(alltags_handler)},
    {"/fail", http::plain_route(failing_handler)},
};

}  // namespace test
