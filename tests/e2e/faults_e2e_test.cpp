// Database faults under the real binary: restarts under load, killed backends, a held-up pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "net/h2_client.hpp"
#include "net/raw_client.hpp"
#include "support/cluster.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string k_base = "http://127.0.0.1:8000";
const char* const k_paths[] = {"/tags", "/info/1", "/hard_skills", "/categories/1",
                               "/getproject_programming/1"};

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
// The failed requests a service's standard error tells of: a line each, or, in a storm, one line with
// the count of those of a kind in a second ("N more in the past second: 503 …").
std::size_t reports(const std::string& err) {
  std::size_t n = 0;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    const std::string counted = " more in the past second: 5";
    if (const auto at = line.find(counted); at != std::string::npos)
      n += std::stoul(line.substr(line.find("vitae: ") + 7));
    else if (line.find(" answered 5") != std::string::npos)
      ++n;
  }
  return n;
}

// The binary on port 8000 against a cluster of the test's own; its backends carry an application
// name so the test can find them. Ten workers, as on a machine of ten CPUs or more: the connections'
// loops are then apart from the sessions', and statements in line cross from one to the other.
class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.emplace(test::Process::Options{
        .argv = {VITAE_BINARY},
        .env = test::minimal_env({{"DATABASE_URL", cluster_.url("application_name=vitae-under-test")},
                                  {"VITAE_WORKER_THREADS", "10"}}),
        .cwd = {}});
    ASSERT_TRUE(test::wait_for_port(8000, 20s)) << service_->err();
    for (const char* path : k_paths) expected_[path] = test::curl(k_base + path).body;
  }
  void TearDown() override {
    EXPECT_EQ(service_->out(), "");
    // A service that stopped (a sanitizer report, say) explains a failure only through its stderr.
    if (HasFailure()) std::fprintf(stderr, "service stderr:\n%s\n", service_->err().c_str());
    service_.reset();
  }
  // The service again, as `argv` (after any wrapper, the binary) with `env` added to the fixture's.
  void restart(std::map<std::string, std::string> env, std::vector<std::string> argv = {VITAE_BINARY}) {
    service_.reset();
    env.emplace("DATABASE_URL", cluster_.url("application_name=vitae-under-test"));
    env.emplace("VITAE_WORKER_THREADS", "10");
    service_.emplace(
        test::Process::Options{.argv = std::move(argv), .env = test::minimal_env(env), .cwd = {}});
    ASSERT_TRUE(test::wait_for_port(8000, 20s)) << service_->err();
  }
  // A role of the cluster's that may hold one connection at a time, as the service's database URL.
  std::string one_slot_url() {
    cluster_.exec(
        "CREATE ROLE one_slot LOGIN PASSWORD 'p' CONNECTION LIMIT 1; GRANT SELECT ON ALL TABLES IN "
        "SCHEMA public TO one_slot");
    return "postgres://one_slot:p@127.0.0.1:" + cluster_["PGPORT"] +
           "/postgres?application_name=vitae-under-test";
  }
  std::string backends(const std::string& where = "") {
    return cluster_.exec("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'vitae-under-test'" +
                         where);
  }

  // Every statement the server runs is in its log, for the tests that count them.
  test::OwnCluster cluster_{"max_connections = 40\nlog_statement = all"};
  std::optional<test::Process> service_;
  std::map<std::string, std::string> expected_;
};

// Clients over both protocols asking for every path in turn until stopped, checking every answer.
class Load {
 public:
  explicit Load(const std::map<std::string, std::string>& expected) : expected_(expected) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this, i] { http1(i); });
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this, i] { http2(i); });
  }
  ~Load() { stop(); }
  void stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  // From now on every request must succeed, until the next database_away().
  void database_back() {
    std::lock_guard lock(mutex_);
    back_ = Clock::now();
  }
  void database_away() {
    std::lock_guard lock(mutex_);
    back_.reset();
  }

  std::atomic<int> ok{0}, failed{0}, wrong{0}, lost{0}, failed_after_back{0};

 private:
  static constexpr int k_max_requests = 100'000;  // per client; the time bound ends it first

  void record(Clock::time_point started, int status, const std::string& body, const std::string& path) {
    if (status == 200 && body == expected_.at(path)) {
      ++ok;
    } else if ((status == 500 || status == 503) && body.empty()) {
      ++failed;
      std::lock_guard lock(mutex_);
      if (back_ && started >= *back_) ++failed_after_back;
    } else {
      ++wrong;
    }
  }
  // A refused connection is lost too (the service should never stop listening); the test goes on.
  template <class Client>
  bool connect(std::optional<Client>& client) {
    try {
      client.emplace(8000);
      return true;
    } catch (const std::exception&) {
      ++lost;
      std::this_thread::sleep_for(10ms);
      return false;
    }
  }
  // One client of its kind asking for every path in turn; `ask` gives the status and body, or nothing
  // when the answer was lost, and the client is then replaced.
  template <class Client, class Ask>
  void drive(int offset, Ask ask) {
    std::optional<Client> client;
    for (int n = 0; n < k_max_requests && !stop_; ++n) {
      const std::string path = k_paths[(n + offset) % std::size(k_paths)];
      if (!client && !connect(client)) continue;
      const auto started = Clock::now();
      const std::optional<std::pair<int, std::string>> answer = ask(*client, path);
      if (!answer) {
        ++lost;
        client.reset();
        continue;
      }
      record(started, answer->first, answer->second, path);
    }
  }
  void http1(int offset) {
    drive<test::RawClient>(offset, [](test::RawClient& client, const std::string& path) {
      client.send("GET " + path + " HTTP/1.1\r\nhost: x\r\n\r\n");
      auto reply = client.read();
      if (!reply) return std::optional<std::pair<int, std::string>>();
      return std::optional(std::pair(std::stoi(reply->status_line.substr(9, 3)), reply->body));
    });
  }
  void http2(int offset) {
    drive<test::H2Client>(offset, [](test::H2Client& client, const std::string& path) {
      const auto stream = client.get(path);
      if (!client.wait_closed(stream) || !client.result(stream).status)
        return std::optional<std::pair<int, std::string>>();
      const auto& r = client.result(stream);
      return std::optional(std::pair(std::stoi(*r.status), r.body));
    });
  }

  const std::map<std::string, std::string>& expected_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::optional<Clock::time_point> back_;
  std::vector<std::thread> threads_;
};

TEST_F(Faults, DatabaseRestartedUnderLoadGivesOnlyFailuresWhileAway) {
  Load load(expected_);
  std::this_thread::sleep_for(1s);
  for (const char* mode : {"fast", "immediate"}) {
    SCOPED_TRACE(mode);
    load.database_away();
    cluster_.server_stop(mode);
    std::this_thread::sleep_for(1s);
    cluster_.server_start();
    load.database_back();
    std::this_thread::sleep_for(2s);
  }
  load.stop();
  EXPECT_GT(load.ok, 0);
  EXPECT_EQ(load.wrong, 0);
  EXPECT_EQ(load.lost, 0);
  std::this_thread::sleep_for(1500ms);  // the count of a storm's last second is written once it is over
  const std::string err = service_->err();
  EXPECT_EQ(load.failed_after_back, 0) << err;
  EXPECT_EQ(reports(err), static_cast<std::size_t>(load.failed.load())) << err;
  std::printf("restarts under load: %d documents, %d failed while away, 2 restarts\n", load.ok.load(),
              load.failed.load());

  // Idle connections all went stale with the restart: the ping replaces them, nobody sees it.
  cluster_.server_stop("fast");
  cluster_.server_start();
  for (const char* path : k_paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(test::curl(k_base + path).body, expected_[path]);
  }
  EXPECT_EQ(service_->err(), err);
}

TEST_F(Faults, KilledBackendsAreReplacedAndOnlyARunningStatementFails) {
  // Idle: open several connections, kill them all, and nothing shows.
  test::curl(k_base + "/tags", "--http2-prior-knowledge --parallel --parallel-immediate " + k_base +
                                   "/info/1 " + k_base + "/hard_skills " + k_base + "/categories/1");
  EXPECT_NE(backends(), "0");
  cluster_.exec(
      "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = "
      "'vitae-under-test'");
  for (const char* path : k_paths) EXPECT_EQ(test::curl(k_base + path).body, expected_[path]) << path;
  EXPECT_EQ(service_->err(), "");

  // While a statement runs (held up by a lock): the statement runs once more on a fresh connection,
  // so a single kill costs nothing; killed again, the request fails, once, and later ones succeed.
  auto kill_the_waiting_statement = [&] {
    const auto until = Clock::now() + 10s;
    while (backends(" AND wait_event_type = 'Lock'") != "1" && Clock::now() < until)
      std::this_thread::sleep_for(50ms);
    EXPECT_EQ(cluster_.exec("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                            "WHERE application_name = 'vitae-under-test' AND wait_event_type = 'Lock'"),
              "1");
  };
  {
    std::optional<test::Answer> answer;
    {
      test::TableLock lock(cluster_, "public.info");
      std::thread request([&] { answer = test::curl(k_base + "/info/1"); });
      kill_the_waiting_statement();
      kill_the_waiting_statement();
      request.join();
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
  }
  {
    std::optional<test::Answer> answer;
    {
      test::TableLock lock(cluster_, "public.info");
      std::thread request([&] { answer = test::curl(k_base + "/info/1"); });
      kill_the_waiting_statement();
      // The second attempt waits on the lock like the first; it is served once the lock goes.
      const auto until = Clock::now() + 10s;
      while (backends(" AND wait_event_type = 'Lock'") != "1" && Clock::now() < until)
        std::this_thread::sleep_for(50ms);
      lock.release();
      request.join();
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, expected_["/info/1"]);
  }
  for (const char* path : k_paths) EXPECT_EQ(test::curl(k_base + path).body, expected_[path]) << path;
  const std::string err = service_->err();
  EXPECT_EQ(reports(err), 1u) << err;
  EXPECT_NE(err.find("localised.cpp"), std::string::npos) << err;
}

TEST_F(Faults, TwoHundredRequestsOnAHeldUpPoolShareFiveConnections) {
  constexpr int k_each = 100;
  std::vector<std::unique_ptr<test::RawClient>> h1;
  std::optional<test::H2Client> h2;
  std::vector<std::int32_t> streams;
  std::size_t most = 0;
  {
    test::TableLock lock(cluster_, "public.info");
    for (int i = 0; i < k_each; ++i) {
      h1.push_back(std::make_unique<test::RawClient>(8000));
      h1.back()->send("GET /info/1 HTTP/1.1\r\nhost: x\r\n\r\n");
    }
    h2.emplace(8000);
    for (int i = 0; i < k_each; ++i) streams.push_back(h2->get("/info/1"));
    ASSERT_TRUE(h2->ping());
    // Every request is in by now; watch the connections while they wait (well within the 30 s).
    const auto until = Clock::now() + 3s;
    while (Clock::now() < until) {
      most = std::max<std::size_t>(most, std::stoul(backends()));
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(backends(" AND wait_event_type = 'Lock'"), "5");
  }
  EXPECT_EQ(most, 5u);
  for (auto& client : h1) {
    auto reply = client->read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply->body, expected_["/info/1"]);
  }
  for (auto stream : streams) {
    ASSERT_TRUE(h2->wait_closed(stream));
    EXPECT_EQ(h2->result(stream).status, "200");
    EXPECT_EQ(h2->result(stream).body, expected_["/info/1"]);
  }
  EXPECT_LE(std::stoul(backends()), 5u);
  EXPECT_EQ(service_->err(), "");
}

// Streams reset while their handlers wait for the database: each runs no statement after the one it
// was waiting for, and none still in line for a connection runs at all. Counted on the server, in its
// statement log: a whole answer here runs one statement per skill.
TEST_F(Faults, ResetStreamsRunNoFurtherStatements) {
  const std::string per_skill = "FROM public.project_text pt INNER JOIN public.project_tags ptg";
  const std::size_t skills = std::stoul(cluster_.exec("SELECT count(*) FROM public.skills"));
  ASSERT_GT(skills, 3u);
  const std::size_t before = count_of(cluster_.server_log(), per_skill);
  {
    test::H2Client client(8000);
    std::vector<std::int32_t> streams;
    test::TableLock lock(cluster_, "public.project_tags");
    for (int i = 0; i < 20; ++i) streams.push_back(client.get("/getproject_programming/1"));
    ASSERT_TRUE(client.ping());
    // Handlers at work, each past its first statement, waiting on the lock or for a connection.
    const auto until = Clock::now() + 5s;
    while (backends(" AND wait_event_type = 'Lock'") != "5" && Clock::now() < until)
      std::this_thread::sleep_for(20ms);
    ASSERT_EQ(backends(" AND wait_event_type = 'Lock'"), "5");
    for (auto stream : streams) client.reset(stream);
    ASSERT_TRUE(client.ping());
    lock.release();
    // The connection goes on, and a stream after the reset is answered whole.
    const auto after = client.get("/getproject_programming/1");
    ASSERT_TRUE(client.wait_closed(after));
    EXPECT_EQ(client.result(after).body, expected_["/getproject_programming/1"]);
  }
  // The five that were waiting on the lock finish theirs; the answer after the reset runs all of its own.
  EXPECT_EQ(count_of(cluster_.server_log(), per_skill) - before, 5 + skills);
  EXPECT_EQ(service_->err(), "");
}

// A stop under load: the service takes no new connection, answers every request it has read (HTTP/1.1
// with Connection: close, HTTP/2 after a GOAWAY naming its last stream), closes an idle one at once, and
// ends with status 0 once all are answered.
TEST_F(Faults, AStopAnswersWhatItHasReadAndEndsWithStatusZero) {
  test::RawClient idle(8000);
  idle.send("GET /info/1 HTTP/1.1\r\nhost: x\r\n\r\n");
  ASSERT_TRUE(idle.read());
  std::vector<std::unique_ptr<test::RawClient>> held;
  std::optional<test::H2Client> h2;
  std::vector<std::int32_t> streams;
  {
    test::TableLock lock(cluster_, "public.info");
    for (int i = 0; i < 3; ++i) {
      held.push_back(std::make_unique<test::RawClient>(8000));
      held.back()->send("GET /info/1 HTTP/1.1\r\nhost: x\r\n\r\n");
    }
    h2.emplace(8000);
    for (int i = 0; i < 3; ++i) streams.push_back(h2->get("/info/1"));
    ASSERT_TRUE(h2->ping());
    std::this_thread::sleep_for(300ms);  // every request read, and waiting on the lock
    service_->kill(SIGTERM);
    // The idle connection goes at once; no new one is taken; the held requests keep the service on.
    EXPECT_TRUE(idle.wait_readable(2s));
    EXPECT_TRUE(idle.at_eof());
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(test::port_open(8000));
    EXPECT_TRUE(service_->running());
  }
  for (auto& client : held) {
    auto reply = client->read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply->field("connection"), "close");
    EXPECT_EQ(reply->body, expected_["/info/1"]);
  }
  for (auto stream : streams) {
    ASSERT_TRUE(h2->wait_closed(stream));
    EXPECT_EQ(h2->result(stream).status, "200");
  }
  EXPECT_TRUE(h2->wait_ended());
  EXPECT_EQ(h2->goaway_error(), 0u);
  EXPECT_EQ(service_->wait(10s), 0);
  EXPECT_EQ(service_->err(), "");
}

// A stop is bounded: a client that takes no answer (an HTTP/2 stream window of 0) holds it no longer than
// VITAE_DRAIN_TIMEOUT, and a second signal ends it at once.
TEST_F(Faults, AStopEndsAtItsTimeoutOrASecondSignal) {
  for (const bool second_signal : {false, true}) {
    SCOPED_TRACE(second_signal ? "a second signal" : "the timeout");
    service_.reset();
    service_.emplace(test::Process::Options{
        .argv = {VITAE_BINARY},
        .env = test::minimal_env({{"DATABASE_URL", cluster_.url()}, {"VITAE_DRAIN_TIMEOUT", "1500ms"}}),
        .cwd = {}});
    ASSERT_TRUE(test::wait_for_port(8000, 20s)) << service_->err();
    test::RawClient reader_of_nothing(8000);
    // GET /tags over http, :authority x, after a SETTINGS of INITIAL_WINDOW_SIZE 0.
    reader_of_nothing.send(std::string(NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN) +
                           test::h2_frame(NGHTTP2_SETTINGS, 0, 0, std::string("\0\x04\0\0\0\0", 6)) +
                           test::h2_frame(NGHTTP2_SETTINGS, NGHTTP2_FLAG_ACK, 0, "") +
                           test::h2_frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS | NGHTTP2_FLAG_END_STREAM,
                                          1, "\x82\x86\x04\x05/tags\x41\x01x"));
    std::this_thread::sleep_for(300ms);
    const auto start = Clock::now();
    service_->kill(SIGTERM);
    if (second_signal) {
      std::this_thread::sleep_for(200ms);
      service_->kill(SIGTERM);
      EXPECT_EQ(service_->wait(5s), 128 + SIGTERM);
      EXPECT_LT(Clock::now() - start, 1s);
    } else {
      EXPECT_EQ(service_->wait(5s), 0);
      EXPECT_GE(Clock::now() - start, 1400ms);
      EXPECT_LT(Clock::now() - start, 3s);
    }
  }
}

// One HTTP/1.1 request on a connection of its own, waiting up to `limit` for the answer: the status
// (0 for none), whether it carried Retry-After, and how long it took.
struct Timed {
  int status = 0;
  bool retry_after = false;
  Clock::duration took{};
};
Timed ask_once(const std::string& path, std::chrono::seconds limit = 40s) {
  Timed t;
  const auto start = Clock::now();
  try {
    test::RawClient client(8000);
    client.send("GET " + path + " HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n");
    if (client.wait_readable(limit))
      if (auto reply = client.read()) {
        t.status = std::stoi(reply->status_line.substr(9, 3));
        t.retry_after = reply->field("retry-after") == "5";
      }
  } catch (const std::exception&) {
  }
  t.took = Clock::now() - start;
  return t;
}

// A database that stops answering (a hung machine) holds no request past its deadline: those whose
// statements are at work and those in line for a connection alike are answered 503 with Retry-After
// within a second of their 30 s, and once it answers again the next request is served.
TEST_F(Faults, ARequestHeldByAPausedDatabaseIsAnsweredAtItsDeadline) {
  cluster_.pause();
  std::vector<Timed> answers(12);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < answers.size(); ++i)
    clients.emplace_back([&, i] { answers[i] = ask_once(k_paths[i % std::size(k_paths)]); });
  for (auto& c : clients) c.join();
  cluster_.resume();
  for (const Timed& a : answers) {
    EXPECT_EQ(a.status, 503);
    EXPECT_TRUE(a.retry_after);
    EXPECT_GE(a.took, 29s);
    EXPECT_LT(a.took, 31s);
  }
  const auto back = Clock::now();
  Timed next;
  while ((next = ask_once("/info/1", 5s)).status != 200 && Clock::now() - back < 5s)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(next.status, 200);
  std::this_thread::sleep_for(1500ms);  // the count of a storm's second is written once it is over
  const std::string err = service_->err();
  EXPECT_EQ(reports(err), answers.size()) << err;
  EXPECT_NE(err.find("did not finish in time"), std::string::npos) << err;
}

// With the database allowing the service one connection, its attempts at more fail while the one it
// has serves every request, at once.
TEST_F(Faults, ARoleWithOneConnectionSlotServesEveryRequest) {
  restart({{"DATABASE_URL", one_slot_url()}});
  if (HasFatalFailure()) return;
  std::vector<Timed> answers(60);
  std::vector<std::thread> clients;
  for (std::size_t t = 0; t < 6; ++t)
    clients.emplace_back([&, t] {
      for (std::size_t i = t; i < answers.size(); i += 6)
        answers[i] = ask_once(k_paths[i % std::size(k_paths)]);
    });
  for (auto& c : clients) c.join();
  for (const Timed& a : answers) {
    EXPECT_EQ(a.status, 200);
    EXPECT_LT(a.took, 5s);
  }
  EXPECT_EQ(reports(service_->err()), 0u) << service_->err();
}

// Under a descriptor limit of 64 and 200 clients at once, the descriptors the pool needs stay its own:
// a database restart costs answers of 503 (or none) while it is away, never 500, and every request is
// served once it is back.
TEST_F(Faults, DescriptorsRunningOutNeverKeepThePoolFromReconnecting) {
  restart({{"VITAE_WORKER_THREADS", "2"}}, {"/usr/bin/prlimit", "--nofile=64:64", VITAE_BINARY});
  if (HasFatalFailure()) return;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::map<int, int> statuses;
  std::optional<Clock::time_point> back;
  int failed_after_back = 0;
  std::vector<std::thread> clients;
  for (int t = 0; t < 200; ++t)
    clients.emplace_back([&, t] {
      for (int n = 0; n < 10'000 && !stop; ++n) {
        const auto started = Clock::now();
        const Timed a = ask_once(k_paths[(n + t) % std::size(k_paths)]);
        std::lock_guard lock(mutex);
        ++statuses[a.status];
        if (a.status != 200 && back && started > *back + 1s) ++failed_after_back;
      }
    });
  std::this_thread::sleep_for(2s);
  cluster_.server_stop("fast");
  std::this_thread::sleep_for(1s);
  cluster_.server_start();
  {
    std::lock_guard lock(mutex);
    back = Clock::now();
  }
  std::this_thread::sleep_for(4s);
  stop = true;
  for (auto& c : clients) c.join();
  EXPECT_GT(statuses[200], 200);
  EXPECT_EQ(failed_after_back, 0);
  for (const auto& [status, n] : statuses)
    if (status != 200 && status != 503) {
      EXPECT_EQ(n, 0) << "answers of " << status << " (0: none)";
    }
}

}  // namespace
