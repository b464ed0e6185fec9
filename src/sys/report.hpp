#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace sys {

// How bad a reported event is, as syslog ranks it: the number journald and syslog read from a "<N>"
// at the start of a line.
enum class Severity { err = 3, warning = 4, notice = 5, info = 6 };

// Where report lines go, each written whole in one call (standard error by default; tests read them).
using ReportSink = void (*)(std::string_view line);
ReportSink set_report_sink(ReportSink sink);

// Writes `line` to standard error in one write(2), so lines of parallel events never interleave.
void write_to_stderr(std::string_view line);

// One line for an event of `kind` (what makes two events the same for an operator: a status and a
// cause, say). A storm stays readable: the first event of a kind is written in full at once, and those
// of the same kind in the second after it are only counted; the count is written as one line when that
// second is over (by the next event of the kind, or by flush_reports), and the next second counts anew.
// `line` may hold anything (a client's bytes): controls become spaces, so it stays one line.
void report(Severity severity, std::string_view kind, std::string_view line);

// Writes the counts of kinds whose second is over. The service calls it a few times a second.
void flush_reports();

// The reports' clock, for tests: the time the window of each kind is measured by.
void set_report_clock(std::chrono::steady_clock::time_point (*now)());

}  // namespace sys
