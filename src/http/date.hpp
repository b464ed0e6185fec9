#pragma once

#include <string_view>

namespace http {

// The current time as an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"). Formatted at most once per second
// per thread; the view stays valid until this thread's next call.
std::string_view http_date();

}  // namespace http
