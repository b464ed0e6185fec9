/*
 * Checks that publishing content while the service is running swaps the whole site at once. The
 * test records the body of /tags for each of two sites, then one thread republishes them by turns
 * while the main thread keeps asking and compares each answer with the two recorded bodies.
 * Publisher and service are separate processes that meet in the test's own database.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/database.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

using namespace std::chrono_literals;

namespace {

// The service answers /tags in a loop while the owner publishes two sites by turns: every answer is one
// site's or the other's, never a mixture.
TEST(ContentWhileServing, EveryAnswerIsTheOldSiteOrTheNew) {
  test::TestDatabase db("db/schema.sql");
  db.publish();

  std::string other = test::source_text("content/demo.yaml");
  const std::string tags = "tags: [C, Git]";
  ASSERT_NE(other.find(tags), std::string::npos);
  // Three more tags make the /tags body of the second site differ from the first, so the two can
  // be told apart.
  other.replace(other.find(tags), tags.size(), "tags: [C, Git, CMake, Rust, Docker]");
  const std::string files[] = {std::string(VITAE_SOURCE_DIR) + "/content/demo.yaml",
                               ::testing::TempDir() + "other-" + std::to_string(getpid()) + ".yaml"};
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the publisher reads it.
  std::ofstream(files[1]) << other;
  const auto publish = [&](const std::string& file) {
    int status = 0;
    const std::string out = test::shell(
        "DATABASE_URL='" + db.url() + "' '" VITAE_CONTENT_BINARY "' publish '" + file + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
  };

  test::Process service(
      {.argv = {VITAE_BINARY}, .env = test::minimal_env({{"DATABASE_URL", db.url()}}), .cwd = {}});
  ASSERT_TRUE(test::wait_for_port(8000, 20s)) << service.err();
  const std::string url = "http://127.0.0.1:8000/tags";
  const std::string first = test::curl(url).body;
  publish(files[1]);
  const std::string second = test::curl(url).body;
  // With equal bodies the loop below could not tell a stale answer from a new one.
  ASSERT_NE(first, second);

  std::atomic<bool> done{false};
  std::thread owner([&] {
    // Starts with files[0], because files[1] is the site being served at this point; each round
    // therefore changes the content.
    for (int i = 0; i < 12; ++i) publish(files[i % 2]);
    done = true;
  });
  int seen[2] = {0, 0};
  for (int i = 0; i < 2000 && !done; ++i) {
    // Odd rounds ask over HTTP/2, even rounds with curl's default.
    const auto answer = test::curl(url, i % 2 ? "--http2-prior-knowledge" : "");
    ASSERT_EQ(answer.status, 200);
    if (answer.body == first)
      ++seen[0];
    else if (answer.body == second)
      ++seen[1];
    else
      ADD_FAILURE() << "an answer of neither site: " << answer.body;
  }
  // The owner still reads the second file until it has finished, so the join comes before the
  // removal.
  owner.join();
  std::remove(files[1].c_str());
  EXPECT_GT(seen[0] + seen[1], 0);
  EXPECT_EQ(service.err(), "");
}

}  // namespace
