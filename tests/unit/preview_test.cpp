#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "preview/processes.hpp"
#include "preview/watch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "vitae-preview-test.XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Each way a file gets saved, and what only looks like one. inotify queues an event during the call that
// causes it, so saved() right after the step has seen it, or never will.
TEST(FileWatch, SeesEverySaveOfTheFileAndNothingElse) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> step;
    bool saved;
  };
  const Case cases[] = {
      {"written in place", [](const fs::path& d) { write(d / "site.yaml", "b"); }, true},
      {"a new file renamed over it",
       [](const fs::path& d) {
         write(d / ".site.yaml.swp", "b");
         fs::rename(d / ".site.yaml.swp", d / "site.yaml");
       },
       true},
      {"moved away as a backup, then written anew",
       [](const fs::path& d) {
         fs::rename(d / "site.yaml", d / "site.yaml~");
         write(d / "site.yaml", "b");
       },
       true},
      {"another file of its directory written", [](const fs::path& d) { write(d / "other.yaml", "b"); },
       false},
      {"a file renamed to another name",
       [](const fs::path& d) { fs::rename(d / "site.yaml", d / "old.yaml"); }, false},
      {"read only", [](const fs::path& d) { std::ifstream(d / "site.yaml").get(); }, false},
      {"removed", [](const fs::path& d) { fs::remove(d / "site.yaml"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scratch scratch;
    write(scratch.path() / "site.yaml", "a");
    preview::FileWatch watch(scratch.path() / "site.yaml");
    EXPECT_FALSE(watch.saved());
    c.step(scratch.path());
    EXPECT_EQ(watch.saved(), c.saved);
    EXPECT_FALSE(watch.saved()) << "the same events twice";
  }
}

// A file that is a symbolic link is saved where its target is, or by pointing the link elsewhere.
TEST(FileWatch, FollowsASymbolicLinkToItsTarget) {
  const Scratch scratch;
  fs::create_directory(scratch.path() / "real");
  write(scratch.path() / "real/site.yaml", "a");
  fs::create_symlink("real/site.yaml", scratch.path() / "site.yaml");
  preview::FileWatch watch(scratch.path() / "site.yaml");
  write(scratch.path() / "real/site.yaml", "b");
  EXPECT_TRUE(watch.saved());
  write(scratch.path() / "real/other.yaml", "c");
  fs::create_symlink("real/other.yaml", scratch.path() / "next");
  fs::rename(scratch.path() / "next", scratch.path() / "site.yaml");
  EXPECT_TRUE(watch.saved());
}

TEST(FileWatch, ADirectoryThatIsNotThereIsAnError) {
  EXPECT_THROW(preview::FileWatch("/nonexistent-vitae-dir/site.yaml"), std::system_error);
}

// The programs the preview runs: their status, each in a group of its own (so that the terminal's Ctrl-C
// is the preview's alone), only the environment given, and a stop that does not wait forever for one that
// holds out against SIGTERM.
TEST(PreviewPrograms, RunInAGroupOfTheirOwnAndStop) {
  preview::Signals signals;
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> env;
    bool stopped;  // stopped by the preview rather than left to end
    int status;
  };
  const Case cases[] = {
      {"its exit status", "exit 3", {}, false, 3},
      {"only the environment given", "test \"$ONLY\" = 1 && test -z \"$HOME\"", {"ONLY=1"}, false, 0},
      {"no signal blocked", "kill -TERM $$; sleep 5", {}, false, 128 + SIGTERM},
      {"stopped by SIGTERM", "exec sleep 30", {}, true, 128 + SIGTERM},
      {"killed when it holds out", "trap '' TERM; exec sleep 30", {}, true, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = preview::start({{"/bin/sh", "-c", c.script}, c.env, false, false});
    EXPECT_EQ(::getpgid(pid), pid);
    if (c.stopped) {
      ::usleep(100'000);  // the shell's trap set
      EXPECT_EQ(preview::stop(pid, signals, 300ms), c.status);
    } else {
      EXPECT_EQ(preview::wait_for(pid, signals, std::chrono::steady_clock::now() + 10s), c.status);
    }
  }
  EXPECT_FALSE(signals.stop_asked());
}

// A stop asked for while the preview waits is noted, and the wait goes on to the program's end.
TEST(PreviewPrograms, AStopSignalIsNotedWhileAStepRuns) {
  preview::Signals signals;
  const pid_t pid = preview::start({{"/bin/sh", "-c", "kill -INT $PPID; sleep 0.2"}, {}, false, false});
  EXPECT_EQ(preview::wait_for(pid, signals, std::chrono::steady_clock::now() + 10s), 0);
  EXPECT_TRUE(signals.stop_asked());
}

// Ready is when the service itself listens, not when the port answers: another program may hold it.
TEST(PreviewPrograms, ListensIsAboutTheProcessNotThePort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::uint16_t port = ntohs(address.sin_port);
  EXPECT_FALSE(preview::listens(::getpid(), port)) << "bound is not listening";
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_TRUE(preview::listens(::getpid(), port));
  EXPECT_FALSE(preview::listens(::getpid(), static_cast<std::uint16_t>(port + 1)));
  EXPECT_FALSE(preview::listens(::getppid(), port)) << "another process";
  ::close(fd);
  EXPECT_FALSE(preview::listens(::getpid(), port));
}

}  // namespace
