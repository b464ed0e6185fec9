#pragma once

#include <string>

#include "http/message.hpp"

namespace http::http1 {

enum class ConnectionField { none, keep_alive, close };

// The status line and header fields of `response`, ending with the blank line. The body is not included;
// `content-length` is always its size, also for HEAD.
void render_head(std::string& out, const Response& response, bool http10, ConnectionField connection);

}  // namespace http::http1
