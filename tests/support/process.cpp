/*
 * Starts child programs with a chosen environment and descriptors, and holds the helpers for shell
 * commands, loopback connections and files. A Process sends its child's output to two temporary
 * files, so out() and err() can be read at any time and no full pipe can block the child. wait()
 * alone reaps the child and keeps the result in status_; running(), kill() and the destructor all
 * go through it.
 */
#include "process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace test {
namespace {

std::string temp_path(const char* tag) {
  std::string pattern = std::string("/tmp/vitae-test-") + tag + "-XXXXXX";
  // mkstemp fills in the X's and creates the file, which is why the child can open it without
  // O_CREAT.
  int fd = mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  return pattern;
}

}  // namespace

Process::Process(Options options) : out_path_(temp_path("out")), err_path_(temp_path("err")) {
  std::vector<std::string> env_strings;
  for (auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
  // The pointers lead into options and env_strings, so neither may change from here to execve. All
  // of it is built before the fork, because a child forked from a threaded process should not
  // allocate.
  std::vector<char*> argv, envp;
  for (auto& a : options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_strings) envp.push_back(e.data());
  // Room for the child's own pid, written after fork without allocating.
  std::string listen_pid = "LISTEN_PID=" + std::string(20, '\0');
  if (options.listen_pid) envp.push_back(listen_pid.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int out = open(out_path_.c_str(), O_WRONLY | O_TRUNC);
    int err = open(err_path_.c_str(), O_WRONLY | O_TRUNC);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const int fd : {in, out, err})
      if (fd > 2) close(fd);  // nothing but what was asked for at 3 and beyond
    // _exit skips the exit handlers and stdio buffers that the child inherited from the test.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.fd3 == 3)
      fcntl(3, F_SETFD, 0);  // dup2 onto itself would leave it close-on-exec
    else if (options.fd3 >= 0 && dup2(options.fd3, 3) != 3)
      _exit(126);
    else if (options.fd3 < 0 && options.listen_pid)
      close(3);  // a hand-over of nothing, whatever the test runner left open there
    if (options.listen_pid) {
      char digits[20];
      int n = 0;
      // The digits come out lowest first, so pid 4711 is stored as 1, 1, 7, 4 and copied back in
      // reverse. "LISTEN_PID=" is 11 characters long, and the zeros left after the digits end the
      // string.
      for (pid_t p = getpid(); p > 0; p /= 10) digits[n++] = static_cast<char>('0' + p % 10);
      char* at = listen_pid.data() + 11;
      while (n > 0) *at++ = digits[--n];
    }
    // execve does not search PATH, so argv[0] must be a path to the program. It returns only on
    // failure, which shows up as status 127.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

Process::~Process() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    // Waiting after the kill reaps the child, so it does not stay behind as a zombie.
    wait(std::chrono::seconds(10));
  }
  unlink(out_path_.c_str());
  unlink(err_path_.c_str());
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  // A status once stored is returned without another waitpid, which would fail for a reaped child.
  // The deadline is checked after waitpid, so a timeout of 0 still looks once.
  while (!status_) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A death by signal becomes 128 plus its number, so SIGKILL (9) gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

bool Process::running() {
  return !wait(std::chrono::milliseconds(0)).has_value();
}
void Process::kill(int signal) {
  // Asking running() first avoids signalling a pid that was already reaped and may belong to
  // another process.
  if (running()) ::kill(pid_, signal);
}
std::string Process::out() const {
  return file_text(out_path_);
}
std::string Process::err() const {
  return file_text(err_path_);
}

std::map<std::string, std::string> minimal_env(std::map<std::string, std::string> extra) {
  // What `extra` gives wins; the rest is filled in around it.
  std::map<std::string, std::string> env = std::move(extra);
  env.try_emplace("PATH", "/usr/local/bin:/usr/bin:/bin");
  env.try_emplace("HOME", "/nonexistent");
  // Sanitizer builds: a child reports (and stops) by the same rules as the test itself.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.try_emplace(name, value);
  return env;
}

// Returns a descriptor that the caller must close, or -1 with errno from connect. With a timeout
// of 0 or less, none is set.
int connect_loopback(int port, int io_timeout_seconds) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (io_timeout_seconds > 0) {
    timeval timeout{io_timeout_seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int error = errno;  // the caller may tell a refusal from another failure
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool port_open(int port) {
  int fd = connect_loopback(port);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

bool wait_for_port(int port, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  // The time is checked before each attempt, so a timeout of 0 returns false without trying.
  while (std::chrono::steady_clock::now() < until) {
    if (port_open(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Only standard output is captured; a command that wants its errors in the result adds 2>&1. The
// output is read to its end before pclose, which waits for the shell. The status is -1 when the
// shell itself did not exit normally.
std::string shell(const std::string& command, int* status) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  std::string out;
  std::array<char, 4096> buf;
  while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream s;
  // An empty file sets the stream's fail bit here, yet str() still gives "".
  s << in.rdbuf();
  return s.str();
}

std::string source_text(const std::string& relative_path) {
  return file_text(std::string(VITAE_SOURCE_DIR) + "/" + relative_path);
}

}  // namespace test
