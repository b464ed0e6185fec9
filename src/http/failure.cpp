#include "http/failure.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <string>

#include "admission/overloaded.hpp"
#include "http/answers.hpp"

namespace http {

namespace {

std::atomic<ReportSink> report_sink{&write_to_stderr};

std::string thread_name() {
  char name[16] = {};  // the kernel's limit, terminator included
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "?";
  return name;
}

std::string report(std::source_location where, std::string_view what) {
  std::string text = "request failed on thread '" + thread_name() + "'\n";
  if (where.file_name()[0] != '\0') {
    text += "  at ";
    text += where.file_name();
    text += ':' + std::to_string(where.line()) + ':' + std::to_string(where.column()) + '\n';
  }
  text += "  error: ";
  text += what;
  text += '\n';
  return text;
}

}  // namespace

void write_to_stderr(std::string_view report) {
  // One write for the whole report; a short write (a full pipe, a signal) is finished rather than lost.
  while (!report.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, report.data(), report.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    report.remove_prefix(static_cast<std::size_t>(written));
  }
}

ReportSink set_report_sink(ReportSink sink) {
  return report_sink.exchange(sink);
}

Response answer_failure(const std::exception_ptr& error, FailurePolicy policy) {
  std::optional<Failure> failure = policy ? policy(error) : std::nullopt;
  if (!failure) {
    failure.emplace();
    try {
      std::rethrow_exception(error);
    } catch (const admission::Overloaded& e) {
      failure->unavailable = true;
      failure->what = e.what();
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
  report_sink.load()(report(failure->where, failure->what));
  return failure->unavailable ? service_unavailable() : internal_error();
}

}  // namespace http
