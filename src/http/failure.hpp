#pragma once

#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace http {

// Where failure reports go: one call per failed request, with the whole report.
using ReportSink = void (*)(std::string_view report);

// Writes the report to standard error in one write(2), so reports of parallel requests never interleave.
void write_to_stderr(std::string_view report);

// Replaces the sink (tests read reports this way); returns the one it replaces.
ReportSink set_report_sink(ReportSink sink);

// What the application makes of an error this layer does not know.
struct Failure {
  bool unavailable = false;      // 503: the service cannot serve now; else 500
  std::source_location where{};  // the failing step; an empty file name for none
  std::string what;              // the error, in full
};

// The application's reading of a handler's error: a Failure for an error it knows, nullopt for another.
// Main hands the router one (see Router), since only the application knows its errors.
using FailurePolicy = std::optional<Failure> (*)(const std::exception_ptr& error);

// The answer to a request whose handler threw, and its report:
// 1. an error the policy (if any) knows: 503 or 500 as it says, reported with its location and text;
// 2. a cancelled request (operation_aborted: its client went away): 500, which nobody receives, and no
//    report, since nothing failed;
// 3. Overloaded (not let in to its handler in time): 503;
// 4. anything else: 500, reported with what() ("unknown exception" for a non-std::exception).
// A report names the thread, the source location when known, and the error.
Response answer_failure(const std::exception_ptr& error, FailurePolicy policy);

}  // namespace http
