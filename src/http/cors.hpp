#pragma once

#include "http/message.hpp"
#include "http/service.hpp"

namespace http {

// Permissive cross-origin access: OPTIONS is answered here for every path, and every other answer of
// `inner` gets the CORS fields, mirroring the request's origin.
Service with_cors(Service inner);

}  // namespace http
