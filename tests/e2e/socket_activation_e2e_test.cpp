#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "support/database.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

using namespace std::chrono_literals;

namespace {

// A socket of the test's own, closed at the end of the scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// A TCP socket listening on an ephemeral loopback port, as a socket unit would hold it.
int listening_loopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    throw std::runtime_error("cannot listen on loopback");
  if (port) *port = ntohs(addr.sin_port);
  return fd;
}

int free_port() {
  Fd probe(listening_loopback(nullptr));
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  getsockname(probe.fd, reinterpret_cast<sockaddr*>(&addr), &length);
  return ntohs(addr.sin_port);
}

// The service with `fd` handed over as a service manager does it.
test::Process::Options handed(int fd, std::map<std::string, std::string> env) {
  env.emplace("LISTEN_FDS", "1");
  return {.argv = {VITAE_BINARY},
          .env = test::minimal_env(std::move(env)),
          .cwd = {},
          .fd3 = fd,
          .listen_pid = true};
}

bool have(const char* program) {
  int status = 0;
  test::shell(std::string("command -v ") + program + " >/dev/null", &status);
  return status == 0;
}

// systemd's own tool binds the address, waits for the first connection, then execs the service with the
// socket as descriptor 3: the hand-over as the service manager makes it, on each address family.
TEST(SocketActivation, ServesOnTheSocketTheManagerHandsOverOnIpv4AndIpv6) {
  if (!have("systemd-socket-activate")) GTEST_SKIP() << "no systemd-socket-activate here";
  test::TestDatabase db("db/schema.sql");
  db.publish();
  const std::string on_8000 = [&] {
    test::Process plain(
        {.argv = {VITAE_BINARY}, .env = test::minimal_env({{"DATABASE_URL", db.url()}}), .cwd = {}});
    EXPECT_TRUE(test::wait_for_port(8000, 20s)) << plain.err();
    return test::curl("http://127.0.0.1:8000/info/1").body;
  }();
  ASSERT_NE(on_8000, "");
  struct Case {
    const char* host;  // as in a URL
  };
  for (const Case c : {Case{"127.0.0.1"}, Case{"[::1]"}}) {
    SCOPED_TRACE(c.host);
    const std::string address = std::string(c.host) + ":" + std::to_string(free_port());
    test::Process service(
        {.argv = {"/usr/bin/systemd-socket-activate", "-E", "DATABASE_URL", "-l", address, VITAE_BINARY},
         .env = test::minimal_env({{"DATABASE_URL", db.url()}}),
         .cwd = {}});
    std::this_thread::sleep_for(200ms);  // the tool binds first; a refused first try is tried again
    // The first connection starts the service; it waits in the queue until the database is proven.
    const auto h1 =
        test::curl("http://" + address + "/info/1", "-g --retry 10 --retry-delay 1 --retry-connrefused");
    EXPECT_EQ(h1.status, 200) << service.err();
    EXPECT_EQ(h1.body, on_8000);
    const auto h2 = test::curl("http://" + address + "/info/1", "-g --http2-prior-knowledge");
    EXPECT_EQ(h2.status, 200);
    EXPECT_EQ(h2.body, on_8000);
    EXPECT_FALSE(test::port_open(8000)) << "bound port 8000 beside the socket handed over";
    EXPECT_TRUE(service.running());
    service.kill(SIGTERM);
    EXPECT_EQ(service.wait(5s), 0);  // a stop with nothing left to answer
    EXPECT_EQ(service.out(), "");
    EXPECT_EQ(service.err().find("Error"), std::string::npos) << service.err();
  }
}

// Whatever is wrong with what was handed over stops the service with one line, before it reads
// DATABASE_URL (unset here, whose own message would come first otherwise) and before it binds anything.
TEST(SocketActivation, AnUnusableHandOverIsOneErrorLineAndStatusOne) {
  int port = 0;
  Fd tcp(listening_loopback(&port));
  Fd udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  Fd unbound(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  Fd unix_stream(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un unix_address{};
  unix_address.sun_family = AF_UNIX;  // autobind: an abstract name of the kernel's choosing
  ASSERT_EQ(bind(unix_stream.fd, reinterpret_cast<sockaddr*>(&unix_address), sizeof(sa_family_t)), 0);
  ASSERT_EQ(listen(unix_stream.fd, 8), 0);
  struct Case {
    const char* name;
    int fd;
    std::map<std::string, std::string> env;
    std::string error;
  };
  const Case cases[] = {
      {"two sockets",
       tcp.fd,
       {{"LISTEN_FDS", "2"}},
       "Error: LISTEN_FDS hands over 2 sockets; the service serves on one\n"},
      {"count not a number",
       tcp.fd,
       {{"LISTEN_FDS", "one"}},
       "Error: LISTEN_FDS is not a count of sockets: \"one\"\n"},
      {"udp",
       udp.fd,
       {},
       "Error: the socket handed over (descriptor 3) is not a TCP socket of IPv4 or IPv6\n"},
      {"unix",
       unix_stream.fd,
       {},
       "Error: the socket handed over (descriptor 3) is not a TCP socket of IPv4 or IPv6\n"},
      {"not listening", unbound.fd, {}, "Error: the socket handed over (descriptor 3) is not listening\n"},
      {"nothing at 3", -1, {}, "Error: the socket handed over (descriptor 3) is not open\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Process service(handed(c.fd, c.env));
    EXPECT_EQ(service.wait(10s), 1);
    EXPECT_EQ(service.err(), c.error);
    EXPECT_EQ(service.out(), "");
    EXPECT_FALSE(test::port_open(8000));
  }
  // Variables meant for another process (a parent's, inherited) are no hand-over: the service starts as
  // without them, and so reads DATABASE_URL.
  test::Process inherited({.argv = {VITAE_BINARY},
                           .env = test::minimal_env({{"LISTEN_FDS", "1"}, {"LISTEN_PID", "1"}}),
                           .cwd = {},
                           .fd3 = tcp.fd});
  EXPECT_EQ(inherited.wait(10s), 1);
  EXPECT_EQ(inherited.err(), "Error: environment variable not found\n");
}

// One HTTP/1.1 request on a connection of its own, as a client that reconnects each time: how it ended.
enum class Outcome { answered, refused, cut };
Outcome one_request(int port) {
  const int fd = test::connect_loopback(port, 15);
  if (fd < 0) return errno == ECONNREFUSED ? Outcome::refused : Outcome::cut;
  const std::string request = "GET /get_lang_id/en HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n";
  std::string answer;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  }
  close(fd);
  return answer.starts_with("HTTP/1.1 200 ") ? Outcome::answered : Outcome::cut;
}

// The socket outlives the process: while one instance is gone and the next proves its database, clients'
// connections wait in the kernel's queue and are answered by the next one; none is refused.
TEST(SocketActivation, ARestartRefusesNoConnection) {
  test::TestDatabase db("db/schema.sql");
  db.publish();
  int port = 0;
  Fd listening(listening_loopback(&port));
  std::optional<test::Process> service;
  service.emplace(handed(listening.fd, {{"DATABASE_URL", db.url()}}));
  ASSERT_EQ(one_request(port), Outcome::answered) << service->err();

  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, refused{0}, cut{0};
  std::thread client([&] {
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (int i = 0; i < 20000 && !stop && std::chrono::steady_clock::now() < until; ++i) {
      switch (one_request(port)) {
        case Outcome::answered:
          ++answered;
          break;
        case Outcome::refused:
          ++refused;
          break;
        case Outcome::cut:
          ++cut;
          break;
      }
    }
  });
  const auto wait_for_answers = [&](int more) {
    const int target = answered + more;
    for (int i = 0; i < 1000 && answered < target; ++i) std::this_thread::sleep_for(10ms);
    return answered >= target;
  };
  EXPECT_TRUE(wait_for_answers(20));
  service->kill(SIGTERM);
  EXPECT_EQ(service->wait(5s), 0);
  const int before = answered;
  std::this_thread::sleep_for(500ms);  // no process at all behind the socket
  EXPECT_EQ(answered, before);
  service.emplace(handed(listening.fd, {{"DATABASE_URL", db.url()}}));
  EXPECT_TRUE(wait_for_answers(20)) << service->err();
  stop = true;
  client.join();
  EXPECT_EQ(refused, 0);
  // The first instance answers what it has taken before it ends; the connections made meanwhile wait in
  // the socket's backlog and are answered by the next.
  EXPECT_EQ(cut, 0);
  EXPECT_EQ(service->err(), "");
}

}  // namespace
