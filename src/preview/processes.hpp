#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The programs the preview runs (the database's scripts, the service) and the signals that stop it. Every
// program runs in a process group of its own, so that the terminal's Ctrl-C reaches the preview alone,
// which then stops them in order: the service before the database it reads.
namespace preview {

// INT, TERM and HUP (a stop) and CHLD (a program ended), blocked and read from a descriptor instead, so that
// each wait sees them where it chooses to. Made before any thread, which would otherwise take them.
class Signals {
 public:
  Signals();
  ~Signals();
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  int fd() const { return fd_; }
  // Reads what arrived; true when a stop has been asked for, now or before.
  bool take();
  bool stop_asked() const { return stop_ != 0; }
  // How many stops were asked for: a second one hurries the stop.
  int stops() const { return stops_; }

 private:
  int fd_ = -1;
  sigset_t before_{};
  int stop_ = 0;
  int stops_ = 0;
};

// When the preview was started by a program that shares the terminal's foreground group with it (make), it
// takes the terminal for a group of its own, as a shell does for a job: Ctrl-C then reaches the preview
// alone, and make does not see the stop as its own failure. The terminal goes back when this ends.
class Terminal {
 public:
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

 private:
  pid_t given_back_to_ = -1;
};

struct Program {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;   // NAME=value, the whole environment
  bool quiet = false;             // standard output to /dev/null
  bool ends_with_us = false;      // a SIGTERM when the preview ends, even by SIGKILL
};

// Starts `program` in a process group of its own, no signal blocked, reading /dev/null. Throws
// std::system_error.
pid_t start(const Program& program);

// Its exit status (128 + the signal that ended it) once it has ended; nullopt while it runs.
std::optional<int> ended(pid_t pid);

// Waits until `pid` ends (its status) or `deadline` passes (nullopt), taking signals meanwhile.
std::optional<int> wait_for(pid_t pid, Signals& signals, std::chrono::steady_clock::time_point deadline);

// Stops `pid`: SIGTERM, then SIGKILL once `grace` has passed or another stop is asked for. Its status.
int stop(pid_t pid, Signals& signals, std::chrono::milliseconds grace);

// Whether process `pid` itself listens on TCP port `port`: one of its descriptors is the listening socket,
// not another program's that took the port first.
bool listens(pid_t pid, std::uint16_t port);

// This process's environment, NAME=value, without the variables `leave_out` says no to.
std::vector<std::string> environment(bool (*leave_out)(std::string_view name));

}  // namespace preview
