#include "pg/statement_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

namespace {

using namespace std::chrono_literals;

// Capacity 2: `a` and `b` prepared, then `a` used again, so `b` is the one used least recently.
TEST(StatementCache, AFullCacheGivesUpTheStatementUsedLeastRecently) {
  pg::StatementCache cache;
  for (const char* sql : {"a", "b"}) {
    EXPECT_EQ(cache.make_room(2), "");
    cache.add(sql, cache.new_name());
  }
  const std::string a = cache.find("a")->name, b = cache.find("b")->name;
  EXPECT_NE(a, b);
  cache.used(*cache.find("a"), 1ms);

  EXPECT_EQ(cache.make_room(2), b);
  EXPECT_EQ(cache.find("b"), nullptr);
  const std::string c = cache.new_name();
  cache.add("c", c);
  // Names are never given twice, so that a deallocated statement's name is not reused while it goes.
  EXPECT_EQ((std::set<std::string>{a, b, c}).size(), 3u);
  EXPECT_EQ(cache.make_room(2), a);
  EXPECT_EQ(cache.size(), 1u);

  // A smaller capacity than the cache holds (the setting changed): one leaves per statement added.
  cache.add("d", cache.new_name());
  cache.add("e", cache.new_name());
  EXPECT_EQ(cache.make_room(1), c);
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
