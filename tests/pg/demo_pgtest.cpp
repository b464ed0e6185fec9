/*
 * Publishes the demo content into a test database built from the real schema, then calls the
 * handlers on it through one Harness. It counts JSON fragments instead of comparing whole bodies,
 * so wording in the demo can change while the number of entries may not.
 */
#include <gtest/gtest.h>

#include <string>

#include "handler_harness.hpp"
#include "handlers/catalogue.hpp"
#include "handlers/localised.hpp"

namespace {

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Demo, LoadsIntoTheSchemaAndEveryRouteAnswers) {
  test::TestDatabase db("db/schema.sql");
  db.publish();
  test::Harness h(db);

  const auto fr = h.call(handlers::get_lang_id, "fr");
  EXPECT_EQ(fr, R"({"id":2})");
  for (std::int32_t lang_id : {1, 2}) {
    SCOPED_TRACE(lang_id);
    const auto info = h.call(handlers::info, lang_id);
    EXPECT_EQ(count(info, R"("full_name":)"), 1u);
    EXPECT_EQ(count(info, R"("title":null)"), 0u) << info;
    // A pattern that ends in an opening quote matches text values alone, so an entry whose field
    // is null makes the count fall short.
    EXPECT_EQ(count(h.call(handlers::education, lang_id), R"("speciality":")"), 4u);
    EXPECT_EQ(count(h.call(handlers::experience, lang_id), R"("job_position":")"), 4u);
    EXPECT_EQ(count(h.call(handlers::projects, lang_id), R"("title":")"), 6u);
    EXPECT_EQ(count(h.call(handlers::categories_text, lang_id), R"("name":")"), 4u);
    EXPECT_EQ(count(h.call(handlers::getproject_skills, lang_id), R"("title":")"), 21u);
  }
  const auto hard_skills = h.call(handlers::hard_skills);
  EXPECT_EQ(count(hard_skills, R"("url_name":)"), 2u);
  EXPECT_EQ(count(hard_skills, R"("is_shown":false)"), 3u);
  EXPECT_EQ(count(h.call(handlers::alltags), R"("project_id":)"), 21u);
  EXPECT_EQ(count(h.call(handlers::tags, 6), R"("id":)"), 5u);
}

}  // namespace
