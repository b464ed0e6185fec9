/*
 * Rethrows the stored error to sort it by type: a pg::Error becomes a Failure, anything else
 * nullopt.
 */
#include "failure_policy.hpp"

#include "metrics/metrics.hpp"
#include "pg/error.hpp"

namespace vitae {

std::optional<http::Failure> failure_policy(const std::exception_ptr& error) {
  try {
    // `error` must hold an exception: rethrowing a null pointer is undefined.
    std::rethrow_exception(error);
  } catch (const pg::Error& e) {
    if (e.kind() == pg::Error::Kind::unavailable) metrics::count(metrics::Event::pool_timeout);
    return http::Failure{e.kind() == pg::Error::Kind::unavailable, e.where(), e.what()};
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace vitae
