#pragma once

#include <stdexcept>

namespace content {

// A failure to report as it is, e.g. "permission denied for table languages".
class Failure : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace content
