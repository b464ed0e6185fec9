/*
 * Translates a thrown pg::Error into the http::Failure that answer_failure turns into a response,
 * and returns nullopt for any other exception so that answer_failure classifies it itself. An
 * unavailable database is counted twice, in the total and under its cause.
 */
#include "failure_policy.hpp"

#include "metrics/metrics.hpp"
#include "pg/error.hpp"

namespace vitae {

namespace {

// The words of a pool timeout's cause, and its counter.
std::pair<const char*, metrics::Event> cause_of(pg::Error::Cause cause) {
  using Cause = pg::Error::Cause;
  using Event = metrics::Event;
  switch (cause) {
    case Cause::unreachable:
      return {"no database connection: the database cannot be reached or refuses it",
              Event::pool_timeout_unreachable};
    case Cause::slots_full:
      return {"no database connection: the database has no connection slot free",
              Event::pool_timeout_slots_full};
    // A timeout without a recorded cause shares the wording and the counter of one held up by
    // statements.
    case Cause::statements:
    case Cause::none:
      break;
  }
  return {"statements did not finish in time", Event::pool_timeout_statements};
}

}  // namespace

std::optional<http::Failure> failure_policy(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const pg::Error& e) {
    // kind starts empty and stays so for a 500 error without an SQLSTATE; answer_failure then
    // names the failing place instead.
    http::Failure failure{e.kind() == pg::Error::Kind::unavailable, e.where(), e.what(), {}, e.database()};
    if (failure.unavailable) {
      const auto [words, event] = cause_of(e.cause());
      metrics::count(metrics::Event::pool_timeout);
      metrics::count(event);
      failure.kind = words;
    } else if (!e.sqlstate().empty()) {
      failure.kind.append("database error ").append(e.sqlstate());
    }
    return failure;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace vitae
