#pragma once

#include <exception>
#include <optional>

#include "http/failure.hpp"

namespace vitae {

// The service's failure policy, which main hands the router: where the database and the HTTP layer meet.
// A pool that gave no connection in time means the service is unavailable (503); any other database error
// is a failure (500). Both are reported with the failing step's source location and the error's full
// text. Other errors are left to the HTTP layer.
std::optional<http::Failure> failure_policy(const std::exception_ptr& error);

}  // namespace vitae
