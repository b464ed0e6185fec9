#pragma once

#include <exception>
#include <string_view>

#include "http/message.hpp"

namespace http {

// Where failure reports go: one call per failed request, with the whole report.
using ReportSink = void (*)(std::string_view report);

// Writes the report to standard error in one write(2), so reports of parallel requests never interleave.
void write_to_stderr(std::string_view report);

// Replaces the sink (tests read reports this way); returns the one it replaces.
ReportSink set_report_sink(ReportSink sink);

// The answer to a request whose handler threw: 503 when no database connection came in time, or the
// request could not be let in to its handler in time (Overloaded), 500 for
// anything else. Sends one report naming the thread, the failing step's source location and the error,
// unless the request was cancelled.
Response answer_failure(std::exception_ptr error);

}  // namespace http
