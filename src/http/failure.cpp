/*
 * Turns an exception raised while serving a request into its HTTP answer and, except for a
 * cancellation, one call to sys::report. answer_failure asks the policy first and classifies the
 * exception itself only when the policy is absent or declines it. The helpers build the text of
 * the report; none of it is passed to the answer, which depends on the unavailable flag alone.
 */
#include "http/failure.hpp"

#include <pthread.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <string>

#include "admission/overloaded.hpp"
#include "http/answers.hpp"

namespace http {

namespace {

std::string thread_name() {
  char name[16] = {};  // the kernel's limit, terminator included
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "?";
  return name;
}

std::string_view method_name(Method m) {
  switch (m) {
    case Method::get:
      return "GET";
    case Method::head:
      return "HEAD";
    case Method::options:
      return "OPTIONS";
    case Method::other:
      break;
  }
  return "other method";
}

std::string place(const std::source_location& where) {
  std::string out = where.file_name();
  out.append(":").append(std::to_string(where.line())).append(":").append(std::to_string(where.column()));
  return out;
}

// The error's own lines (a database error's detail and hint) joined into one.
std::string one_line(std::string_view text) {
  // A newline and the spaces after it become one separator, so "a\n  b" comes out as "a; b".
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      out.push_back(text[i]);
      continue;
    }
    while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
    out.append("; ");
  }
  return out;
}

std::string report(const Request& request, unsigned status, const Failure& failure) {
  // A target is the client's bytes: only so much of it, and report() makes controls harmless.
  constexpr std::size_t k_target = 200;
  std::string line(method_name(request.method));
  line.append(" ").append(request.target.substr(0, k_target));
  if (request.target.size() > k_target) line.append("...");
  line.append(" answered ").append(std::to_string(status)).append(": ").append(one_line(failure.what));
  if (!failure.database.empty()) line.append("; database ").append(failure.database);
  // An empty file name means no place was recorded, so the part is left out.
  if (failure.where.file_name()[0] != '\0') line.append("; at ").append(place(failure.where));
  line.append("; thread ").append(thread_name());
  return line;
}

}  // namespace

Response answer_failure(const std::exception_ptr& error, FailurePolicy policy, const Request& request) {
  std::optional<Failure> failure = policy ? policy(error) : std::nullopt;
  if (!failure) {
    failure.emplace();
    try {
      std::rethrow_exception(error);
    } catch (const admission::Overloaded& e) {
      failure->unavailable = true;
      // Refused work is answered 503 but reported as a warning rather than an error.
      failure->severe = false;
      failure->what = e.what();
      failure->kind = e.what();
    } catch (const boost::system::system_error& e) {
      // Cancelled because its client went away (a reset stream): nobody waits for the answer, and nothing
      // failed that an operator should hear of.
      if (e.code() == boost::asio::error::operation_aborted) return internal_error();
      failure->what = e.what();
    } catch (const std::exception& e) {
      failure->what = e.what();
    } catch (...) {
      failure->what = "unknown exception";
    }
  }
  const unsigned status = failure->unavailable ? 503 : 500;
  // kind leaves the request out, so the same failure on different targets gets the same text:
  // SQLSTATE 42P01 gives "500 database error 42P01". Without words from the policy or the clauses
  // above, the failing place stands in.
  std::string kind = std::to_string(status);
  if (!failure->kind.empty())
    kind.append(" ").append(failure->kind);
  else if (failure->where.file_name()[0] != '\0')
    kind.append(" failed at ").append(place(failure->where));
  else
    kind.append(" unexpected failure");
  sys::report(failure->severe ? sys::Severity::err : sys::Severity::warning, kind,
              report(request, status, *failure));
  return failure->unavailable ? service_unavailable() : internal_error();
}

}  // namespace http
