#pragma once

#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "sys/report.hpp"

namespace http {

// Failure reports go through sys::report (one line each, a storm summarised); tests read them there.
using sys::ReportSink;
using sys::set_report_sink;

// What the application makes of an error this layer does not know.
struct Failure {
  bool unavailable = false;      // 503: the service cannot serve now; else 500
  std::source_location where{};  // the failing step; an empty file name for none
  std::string what;              // the error, in full
  // What makes two failures the same for an operator ("pool timed out: the database cannot be
  // reached", "database error 42P01"): failures of one kind are summarised in a storm. Empty: the
  // failing step's place tells them apart.
  std::string kind;
  std::string database;  // the database it concerns ("host:port"), if any
  bool severe = true;    // an error an operator must look at; else a warning (an overload)
};

// The application's reading of a handler's error: a Failure for an error it knows, nullopt for another.
// Main hands the router one (see Router), since only the application knows its errors.
using FailurePolicy = std::optional<Failure> (*)(const std::exception_ptr& error);

// The answer to `request`, whose handler threw, and its report:
// 1. an error the policy (if any) knows: 503 or 500 as it says, reported with its location and text;
// 2. a cancelled request (operation_aborted: its client went away): 500, which nobody receives, and no
//    report, since nothing failed;
// 3. Overloaded (not let in to its handler in time): 503, reported as a warning;
// 4. anything else: 500, reported with what() ("unknown exception" for a non-std::exception).
// A report is one line: the request, its status, the error, the database, the failing step's source
// location when known, and the thread.
Response answer_failure(const std::exception_ptr& error, FailurePolicy policy, const Request& request);

}  // namespace http
