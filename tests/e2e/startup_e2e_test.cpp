#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/database.hpp"
#include "support/notify_socket.hpp"
#include "support/process.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

test::Process start_service(std::map<std::string, std::string> env, std::string cwd = {}) {
  return test::Process(
      {.argv = {VITAE_BINARY}, .env = test::minimal_env(std::move(env)), .cwd = std::move(cwd)});
}

struct FailureCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::string stderr_start;
};

TEST(Startup, FailuresPrintOneErrorLineAndExitWithStatusOne) {
  const auto& sandbox = test::sandbox();
  const FailureCase cases[] = {
      {"unset", {}, "Error: environment variable not found\n"},
      {"not unicode",
       {{"DATABASE_URL",
         "postgres://u:s\xff\xfe"
         "cret@h/d"}},
       "Error: environment variable was not valid unicode\n"},
      {"relative",
       {{"DATABASE_URL", "localhost/db"}},
       "Error: error with configuration: relative URL without a base"},
      {"bad ssl mode",
       {{"DATABASE_URL", sandbox.url("postgres") + "?sslmode=strict"}},
       "Error: error with configuration: unknown value \"strict\" for `ssl_mode`"},
      {"drain timeout",
       {{"DATABASE_URL", sandbox.url("postgres")}, {"VITAE_DRAIN_TIMEOUT", "ten seconds"}},
       "Error: VITAE_DRAIN_TIMEOUT: not a duration: \"ten seconds\" (a whole number and a unit: 10s, 500ms, "
       "2min; 0 to end at once)\n"},
      {"wrong password",
       {{"DATABASE_URL", "postgres://postgres:hunter2@127.0.0.1:" + sandbox["PGPORT"] + "/postgres"}},
       "Error: error returned from database: password authentication failed for user \"postgres\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto service = start_service(c.env);
    EXPECT_EQ(service.wait(10s), 1);
    const auto err = service.err();
    EXPECT_EQ(err.substr(0, c.stderr_start.size()), c.stderr_start) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.find("hunter2"), std::string::npos);
    EXPECT_EQ(err.find("cret"), std::string::npos);
    EXPECT_EQ(service.out(), "");
    EXPECT_FALSE(test::port_open(8000));
  }
}

// A scraper polling the metrics of a service that cannot take its port (here the metrics hold it): the
// service still ends with its one error line and status 1, never a crash of its exit under the scraper.
TEST(Startup, AFailureAfterTheMetricsListenerStartedExitsCleanlyUnderAScraper) {
  std::atomic<bool> done = false;
  std::thread scraper([&] {
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int i = 0; i < 200'000 && !done; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(8000);
      at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
        [[maybe_unused]] const auto sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[256];
        [[maybe_unused]] const auto got = recv(fd, buffer, sizeof buffer, 0);
      }
      close(fd);
    }
  });
  for (int run = 0; run < 15; ++run) {
    SCOPED_TRACE(run);
    auto service = start_service(
        {{"DATABASE_URL", test::sandbox().url("postgres")}, {"VITAE_METRICS_ADDR", "127.0.0.1:8000"}});
    EXPECT_EQ(service.wait(20s), 1);
    const std::string err = service.err();
    EXPECT_TRUE(err.starts_with("Error: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  done = true;
  scraper.join();
  EXPECT_FALSE(test::port_open(8000));
}

TEST(Startup, ServesOnPort8000OnceTheDatabaseAnswers) {
  auto service = start_service({{"DATABASE_URL", test::sandbox().url("postgres")}});
  ASSERT_TRUE(test::wait_for_port(8000, 20s)) << service.err();
  EXPECT_TRUE(service.running());
  service.kill(SIGTERM);
  EXPECT_EQ(service.wait(5s), 0);  // a stop with nothing left to answer
  EXPECT_EQ(service.out(), "");
  EXPECT_EQ(service.err(), "");
}

// With Type=notify, systemd holds the unit as starting until this datagram: it must come once the port
// takes connections, and only once.
TEST(Startup, TellsTheServiceManagerOnceThePortListens) {
  for (const bool abstract : {false, true}) {
    SCOPED_TRACE(abstract ? "abstract socket" : "socket file");
    test::NotifySocket manager(abstract);
    auto service = start_service(
        {{"DATABASE_URL", test::sandbox().url("postgres")}, {"NOTIFY_SOCKET", manager.address()}});
    const auto message = manager.receive(20s);
    EXPECT_TRUE(test::port_open(8000));
    ASSERT_EQ(message, "READY=1") << service.err();
    EXPECT_EQ(manager.receive(500ms), std::nullopt);
    service.kill(SIGTERM);
    EXPECT_EQ(service.wait(5s), 0);  // a stop with nothing left to answer
    EXPECT_EQ(service.out(), "");
    EXPECT_EQ(service.err(), "");
  }
}

TEST(Startup, PortInUseFailsAfterTheDatabaseConnected) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8000);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  auto service = start_service({{"DATABASE_URL", test::sandbox().url("postgres")}});
  EXPECT_EQ(service.wait(20s), 1);
  EXPECT_EQ(service.err(), "Error: cannot listen on 0.0.0.0:8000: Address already in use\n");
  close(fd);
}

TEST(Startup, EnvironmentFileInAParentDirectoryIsLoadedButNeverOverrides) {
  const fs::path root = fs::temp_directory_path() / ("vitae-env-" + std::to_string(getpid()));
  fs::create_directories(root / "child" / "grandchild");
  std::ofstream(root / ".env") << "# service settings\nexport DATABASE_URL="
                               << test::sandbox().url("postgres") << "\n";
  {
    auto service = start_service({}, (root / "child" / "grandchild").string());
    EXPECT_TRUE(test::wait_for_port(8000, 20s)) << service.err();
  }
  {
    // The environment's value wins over the file's.
    auto service = start_service({{"DATABASE_URL", "localhost/db"}}, (root / "child").string());
    EXPECT_EQ(service.wait(10s), 1);
    EXPECT_NE(service.err().find("relative URL without a base"), std::string::npos) << service.err();
  }
  fs::remove_all(root);
}

// A cluster of the test's own, since it is stopped and started while the service waits for it.
class OwnCluster {
 public:
  OwnCluster() : dir_(fs::temp_directory_path() / ("vitae-late-" + std::to_string(getpid()))) {
    script("start", "--conf 'max_connections = 20' >/dev/null");
    std::ifstream in(dir_ / "env");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("DATABASE_URL=")) url_ = line.substr(13);
  }
  ~OwnCluster() { script("stop"); }
  void script(const std::string& command, const std::string& rest = "") {
    int status = 0;
    test::shell(
        std::string(VITAE_SOURCE_DIR) + "/scripts/pg-sandbox " + command + " " + dir_.string() + " " + rest,
        &status);
    EXPECT_EQ(status, 0) << command;
  }
  const std::string& url() const { return url_; }

 private:
  fs::path dir_;
  std::string url_;
};

TEST(Startup, WaitsForADatabaseThatComesUpLate) {
  OwnCluster cluster;
  cluster.script("server-stop");
  test::NotifySocket manager(false);
  auto service = start_service({{"DATABASE_URL", cluster.url()}, {"NOTIFY_SOCKET", manager.address()}});
  // Not ready while the database is away: no port, no notice.
  EXPECT_EQ(manager.receive(2s), std::nullopt);
  EXPECT_TRUE(service.running());
  EXPECT_FALSE(test::port_open(8000));
  cluster.script("server-start");
  EXPECT_EQ(manager.receive(20s), "READY=1") << service.err();
  EXPECT_TRUE(test::port_open(8000));
  EXPECT_EQ(service.err(), "");
}

// Workers are named threads; the count is what an operator sees in the process's task list.
int worker_threads_of(pid_t pid) {
  int n = 0;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    n += name.starts_with("vitae-worker-");
  }
  return n;
}

TEST(Startup, RunsOneWorkerPerCpuUnlessTheEnvironmentGivesACount) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int cpus = CPU_COUNT(&set);
  struct Case {
    const char* value;  // nullptr: unset
    int workers;
  };
  const Case cases[] = {
      {nullptr, cpus}, {"1", 1},     {"9", 9},       {"0", cpus},
      {"-2", cpus},    {"3 ", cpus}, {"many", cpus}, {"", cpus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? '"' + std::string(c.value) + '"' : "unset");
    std::map<std::string, std::string> env{{"DATABASE_URL", test::sandbox().url("postgres")}};
    if (c.value) env["VITAE_WORKER_THREADS"] = c.value;
    auto service = start_service(env);
    ASSERT_TRUE(test::wait_for_port(8000, 20s)) << service.err();
    EXPECT_EQ(worker_threads_of(service.pid()), c.workers);
    service.kill(SIGTERM);
    EXPECT_EQ(service.wait(5s), 0);  // a stop with nothing left to answer
  }
}

}  // namespace
