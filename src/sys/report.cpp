#include "sys/report.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

namespace sys {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto k_window = std::chrono::seconds(1);
// Kinds are few (a status and a cause, a source line); past this many at once, a new one is written
// in full every time rather than let the table grow.
constexpr std::size_t k_kinds = 1024;

std::atomic<ReportSink> sink{&write_to_stderr};
std::atomic<Clock::time_point (*)()> clock_now{&Clock::now};

struct Held {
  Severity severity;
  Clock::time_point since;  // when the kind's second began
  std::size_t count = 0;    // events of the kind in it, past the first
};

std::mutex mutex;
std::map<std::string, Held, std::less<>> kinds;

std::string prefix(Severity severity) {
  std::string out = "<";
  out += static_cast<char>('0' + static_cast<int>(severity));
  out += ">vitae: ";
  return out;
}

// Under mutex.
void write_count(const std::string& kind, Held& held, Clock::time_point now) {
  std::string line = prefix(held.severity);
  line.append(std::to_string(held.count)).append(" more in the past second: ").append(kind).push_back('\n');
  sink.load()(line);
  held.count = 0;
  held.since = now;
}

}  // namespace

ReportSink set_report_sink(ReportSink s) {
  return sink.exchange(s);
}

void set_report_clock(Clock::time_point (*now)()) {
  clock_now = now ? now : &Clock::now;
}

void write_to_stderr(std::string_view line) {
  // A short write (a full pipe, a signal) is finished rather than lost.
  while (!line.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

void report(Severity severity, std::string_view kind, std::string_view text) {
  const auto now = clock_now.load()();
  std::lock_guard lock(mutex);
  auto it = kinds.find(kind);
  if (it != kinds.end()) {
    Held& held = it->second;
    if (now - held.since < k_window) {
      ++held.count;
      return;
    }
    if (held.count > 0) {
      // A storm goes on: its count so far, and this event opens the next second's.
      write_count(it->first, held, now);
      held.count = 1;
      return;
    }
    held.since = now;
  } else if (kinds.size() < k_kinds) {
    kinds.emplace(std::string(kind), Held{severity, now});
  }
  std::string line = prefix(severity);
  line.reserve(line.size() + text.size() + 1);
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    line.push_back(u < 0x20 || u == 0x7f ? ' ' : c);
  }
  line.push_back('\n');
  sink.load()(line);
}

void flush_reports() {
  const auto now = clock_now.load()();
  std::lock_guard lock(mutex);
  for (auto it = kinds.begin(); it != kinds.end();) {
    Held& held = it->second;
    if (now - held.since >= k_window) {
      if (held.count > 0) {
        write_count(it->first, held, now);
      } else {
        // Quiet for a whole second: the next event of the kind is written in full again.
        it = kinds.erase(it);
        continue;
      }
    }
    ++it;
  }
}

}  // namespace sys
