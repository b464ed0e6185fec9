#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>

#include "http/message.hpp"

namespace http {

// What a session calls for every request: the router inside the CORS layer. Runs on the
// connection's executor; never throws (failures are answers by then).
using Service = std::function<boost::asio::awaitable<Response>(const Request&)>;

}  // namespace http
