#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "admission/connections.hpp"
#include "h2_client.hpp"
#include "raw_client.hpp"
#include "wire_server.hpp"

namespace {

bool within_two_seconds(const std::function<bool()>& done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Between requests a connection is nothing but a wait on its socket: it answers again when its client
// comes back, and it goes, from the process's count too, when its client does, whichever protocol it
// speaks or if it never spoke at all.
TEST(ConnectionsAtRest, AnswerAgainAndLeaveWithTheirClients) {
  test::WireServer server{test::stub_service()};
  auto& all = admission::Connections::process();
  const std::size_t before = all.open();
  constexpr std::size_t k_each = 20;
  std::vector<std::unique_ptr<test::RawClient>> http1, silent;
  std::vector<std::unique_ptr<test::H2Client>> http2;
  for (std::size_t i = 0; i < k_each; ++i) {
    auto& h1 = *http1.emplace_back(std::make_unique<test::RawClient>(server.port()));
    h1.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(h1.read());
    auto& h2 = *http2.emplace_back(std::make_unique<test::H2Client>(server.port()));
    ASSERT_TRUE(h2.wait_closed(h2.get("/first")));
    silent.push_back(std::make_unique<test::RawClient>(server.port()));
  }
  ASSERT_TRUE(within_two_seconds([&] { return all.open() == before + 3 * k_each; })) << all.open();

  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well at rest
  for (auto& h1 : http1) {
    h1->send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto reply = h1->read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "GET /again -");
  }
  for (auto& h2 : http2) {
    const auto id = h2->get("/again");
    ASSERT_TRUE(h2->wait_closed(id));
    EXPECT_EQ(h2->result(id).body, "GET /again -");
  }
  silent.front()->send("GET /late HTTP/1.0\r\n\r\n");
  const auto late = silent.front()->read();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body, "GET /late -");

  http1.clear();
  http2.clear();
  silent.clear();
  EXPECT_TRUE(within_two_seconds([&] { return all.open() == before; })) << all.open();
}

}  // namespace
