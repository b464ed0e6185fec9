#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test {

// A child process with its standard output and error captured to files. Killed (SIGKILL) when
// destroyed, so a failing test never leaves it listening.
class Process {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;  // the whole environment of the child
    std::string cwd;                         // empty: inherit
    // Handed to the child as descriptor 3, as a service manager hands over a socket; with `listen_pid`,
    // LISTEN_PID names the child (LISTEN_FDS, if any, comes from `env`), and with fd3 -1 nothing is at 3.
    int fd3 = -1;
    bool listen_pid = false;
  };
  explicit Process(Options options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status, or 128 + signal; nullopt if still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();
  void kill(int signal);
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string out_path_, err_path_;
};

// An environment with only what a service needs to run (PATH, HOME) plus `extra`.
std::map<std::string, std::string> minimal_env(std::map<std::string, std::string> extra = {});

// Polls until a TCP connect to 127.0.0.1:port succeeds (true) or the time runs out (false).
bool wait_for_port(int port, std::chrono::milliseconds timeout);
bool port_open(int port);
// A blocking TCP connection to 127.0.0.1:port (reads and writes time out after `io_timeout_seconds` when
// not 0); -1 when nothing accepts it, with errno saying why.
int connect_loopback(int port, int io_timeout_seconds = 0);

// The whole of a file; throws when it cannot be opened. source_text: a file of the source tree, by its
// path from the top.
std::string file_text(const std::string& path);
std::string source_text(const std::string& relative_path);

// Runs a command line through /bin/sh; returns its standard output and sets `status`.
std::string shell(const std::string& command, int* status = nullptr);

}  // namespace test
