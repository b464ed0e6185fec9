#pragma once

#include <string>
#include <string_view>

#include "http/message.hpp"

namespace http::http1 {

// The status line and header fields of `response`, ending with the blank line. The body is not included;
// `content-length` is always its size, also for HEAD. `connection`: the connection field's value, empty
// for none.
void render_head(std::string& out, const Response& response, bool http10, std::string_view connection);

}  // namespace http::http1
