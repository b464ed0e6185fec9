#pragma once

#include <functional>
#include <string>

#include "http/service.hpp"

namespace http {

// The metrics listener's one resource: GET (or HEAD) /metrics answers what `render` makes, as the
// Prometheus text format; any other path is 404, any other method 405. `render` runs on the listener's
// thread.
Service metrics_endpoint(std::function<std::string()> render);

}  // namespace http
