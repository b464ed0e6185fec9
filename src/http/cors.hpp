#pragma once

#include "http/message.hpp"
#include "http/service.hpp"

namespace http {

// Permissive cross-origin access: OPTIONS is answered here for every path, and every other answer of
// `inner` gets the CORS fields, mirroring the request's origin.
Service with_cors(Service inner);

// The answer to OPTIONS: 200, empty body, the request's method and header requests mirrored.
Response preflight_answer(const Request& request);

// Puts the CORS fields on `answer`, replacing same-named ones.
void add_cors_fields(Response& answer, const Request& request);

}  // namespace http
