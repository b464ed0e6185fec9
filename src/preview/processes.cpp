#include "preview/processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <system_error>

#include "sys/file.hpp"

extern char** environ;

namespace preview {

namespace {

sigset_t taken_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&set, s);
  return set;
}

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

Signals::Signals() {
  const sigset_t set = taken_signals();
  if (pthread_sigmask(SIG_BLOCK, &set, &before_) != 0) fail("sigprocmask");
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) fail("signalfd");
}

Signals::~Signals() {
  close(fd_);
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

bool Signals::take() {
  signalfd_siginfo info;
  while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo != SIGCHLD) {
      stop_ = static_cast<int>(info.ssi_signo);
      ++stops_;
    }
  }
  return stop_asked();
}

Terminal::Terminal() {
  if (!isatty(STDIN_FILENO)) return;
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  // Not in the foreground (nothing to take), or a job of its own already (started by a shell).
  if (foreground < 0 || foreground != getpgrp() || getpgrp() == getpid()) return;
  if (setpgid(0, 0) != 0) return;
  // A group not in the foreground that sets the terminal's is stopped by SIGTTOU unless it blocks it.
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &before);
  if (tcsetpgrp(STDIN_FILENO, getpid()) == 0) given_back_to_ = foreground;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

Terminal::~Terminal() {
  if (given_back_to_ < 0) return;
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &before);
  tcsetpgrp(STDIN_FILENO, given_back_to_);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

pid_t start(const Program& program) {
  // Everything the child needs is made before the fork: after it, only what is safe in a signal handler.
  std::vector<char*> argv, envp;
  for (const auto& a : program.argv) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : program.env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  sigset_t none;
  sigemptyset(&none);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    setpgid(0, 0);
    if (program.ends_with_us) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);  // the preview ended before the request took hold
    }
    // Nothing reads the terminal, which a group not in its foreground may not do.
    if (const int null = open("/dev/null", O_RDWR); null >= 0) {
      dup2(null, STDIN_FILENO);
      if (program.quiet) dup2(null, STDOUT_FILENO);
    }
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Also from this side, so that a signal to the group finds it from the start.
  setpgid(pid, pid);
  return pid;
}

std::optional<int> ended(pid_t pid) {
  int status = 0;
  const pid_t done = waitpid(pid, &status, WNOHANG);
  if (done == 0) return std::nullopt;
  if (done < 0) return errno == ECHILD ? std::optional<int>(127) : std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

std::optional<int> wait_for(pid_t pid, Signals& signals, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  for (;;) {
    if (const auto status = ended(pid)) return status;
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left <= milliseconds::zero()) return std::nullopt;
    // A child that ended after ended() looked leaves a SIGCHLD waiting: the poll returns at once.
    pollfd p{signals.fd(), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<milliseconds::rep>(left.count(), 1000)));
    signals.take();
  }
}

int stop(pid_t pid, Signals& signals, std::chrono::milliseconds grace) {
  if (const auto status = ended(pid)) return *status;
  kill(pid, SIGTERM);
  const int stops = signals.stops();
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    const auto status = wait_for(
        pid, signals, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
    if (status) return *status;
    if (std::chrono::steady_clock::now() >= deadline || signals.stops() != stops) break;
  }
  kill(pid, SIGKILL);
  for (;;)
    if (const auto status =
            wait_for(pid, signals, std::chrono::steady_clock::now() + std::chrono::seconds(1)))
      return *status;
}

bool listens(pid_t pid, std::uint16_t port) {
  std::vector<std::string> sockets;
  char local[16];
  std::snprintf(local, sizeof local, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::string text;
    if (sys::read_file(table, text) != 0) continue;
    // sl local_address rem_address st ... inode: the second, fourth and tenth fields; 0A is LISTEN.
    for (std::size_t at = text.find('\n'); at != std::string::npos && at + 1 < text.size();) {
      const std::size_t end = std::min(text.find('\n', at + 1), text.size());
      std::istringstream line(text.substr(at + 1, end - at - 1));
      std::string field[10];
      for (auto& f : field) line >> f;
      if (field[1].ends_with(local) && field[3] == "0A") sockets.push_back("socket:[" + field[9] + "]");
      at = end;
    }
  }
  if (sockets.empty()) return false;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const auto target = std::filesystem::read_symlink(fd.path(), ec);
    if (!ec && std::find(sockets.begin(), sockets.end(), target.string()) != sockets.end()) return true;
  }
  return false;
}

std::vector<std::string> environment(bool (*leave_out)(std::string_view name)) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (!leave_out(entry.substr(0, entry.find('=')))) out.emplace_back(entry);
  }
  return out;
}

}  // namespace preview
