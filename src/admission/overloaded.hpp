#pragma once

#include <stdexcept>

namespace admission {

// A request that the process could not let in to its handler in time (all handler slots taken, or too
// many answers unread): answered as when no database connection comes in time.
class Overloaded : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace admission
