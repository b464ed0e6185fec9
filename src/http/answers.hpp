#pragma once

#include <string>

#include "http/message.hpp"

namespace http {

// The answers the service gives before the CORS layer adds its fields.
Response json_answer(std::string body);
Response path_rejection(std::string body);
Response not_found();
Response method_not_allowed();
Response internal_error();
Response service_unavailable();

}  // namespace http
