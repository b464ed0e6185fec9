/*
 * Compares the catalogue handlers' JSON with expected text, byte for byte, and counts the
 * statements they run. The fixture fills a database with awkward rows for the tests of ordinary
 * answers; the other tests build their own, one with no rows and one spoiled by a NULL in each
 * case. Expected counts are written as a fixed part plus one statement for each row that is
 * followed up, so a change in how a handler queries shows even when its answer stays the same.
 */
#include <gtest/gtest.h>

#include <string>

#include "handler_harness.hpp"
#include "handlers/catalogue.hpp"
#include "pg/error.hpp"

namespace {

using test::Harness;
using test::TestDatabase;

// Rows go in out of id order, so every order in the documents is the statements' doing. Skill 6 has no
// category, skill 7 an unknown one; category 3 has no skills; tag (2, 5) is stored twice, (1, 99) names no
// skill and (1, NULL) none at all.
constexpr std::string_view k_catalogue = R"sql(
  INSERT INTO languages VALUES (2, 'Français', 'fr', 'Native', 'fr'), (1, 'English', 'gb', 'C1', 'en');
  INSERT INTO categories VALUES (3, 'empty', NULL, NULL), (1, 'lang', 'code', 'material'),
    (2, 'db', 'database', 'svg');
  INSERT INTO categories_text VALUES (1, 1, 'Languages'), (1, 2, 'Langages'), (2, 2, 'Bases de données');
  INSERT INTO skills VALUES
    (5, 1, 'C++', 'cpp', 'devicon', '#00599C', true),
    (3, 1, 'C', 'c', 'devicon', '#A8B9CC', false),
    (4, 2, 'PostgreSQL', NULL, NULL, NULL, NULL),
    (6, NULL, 'Orphan', 'o', 'svg', '#000', true),
    (7, 42, 'Stray', 's', 'svg', '#fff', true);
  INSERT INTO project_text VALUES (1, 1, 'Alpha', NULL, NULL), (1, 2, 'Alpha fr', NULL, NULL),
    (2, 1, 'Beta', NULL, NULL), (3, 2, 'Gamma fr', NULL, NULL);
  INSERT INTO project_tags VALUES (2, 5), (3, 4), (1, 3), (2, 5), (1, 5), (1, 99), (1, NULL);
)sql";

// The skills as the documents render them, shared by the tests below. The order of the keys
// counts, since whole bodies are compared, and a NULL column appears as null, as k_postgres shows.
constexpr std::string_view k_c =
    R"({"id":3,"skill":"C","icon":"c","type_icon":"devicon","color":"#A8B9CC","is_shown":false})";
constexpr std::string_view k_cpp =
    R"({"id":5,"skill":"C++","icon":"cpp","type_icon":"devicon","color":"#00599C","is_shown":true})";
constexpr std::string_view k_postgres =
    R"({"id":4,"skill":"PostgreSQL","icon":null,"type_icon":null,"color":null,"is_shown":null})";

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s += p;
  return s;
}

class Catalogue : public ::testing::Test {
 protected:
  Catalogue() {
    // The schema has to be the loose one: the rows hold a tag stored twice, a tag with a NULL
    // skill and a skill in category 42, which does not exist.
    db_.exec(test::k_loose_schema);
    db_.exec(k_catalogue);
  }
  // Declared before h_, which is built from it and must be destroyed first.
  TestDatabase db_;
  Harness h_{db_};
};

// English comes first by its id 1, though it was inserted second. Orphan and Stray belong to no
// stored category and appear nowhere, while the empty category 3 still gives a [].
TEST_F(Catalogue, HardSkillsGroupsEveryCategoryInIdOrder) {
  const auto body = h_.call(handlers::hard_skills);
  EXPECT_EQ(body, cat({R"([[{"lang":"English","icon_alpha":"gb","level":"C1","url_name":"en"},)",
                       R"({"lang":"Français","icon_alpha":"fr","level":"Native","url_name":"fr"}],)", "[[",
                       k_c, ",", k_cpp, "],[", k_postgres, "],[]]]"}));
  // Two statements for the languages and the categories, then one for the skills of each of the
  // three categories. The harness is new for each test, so the total can be checked directly.
  EXPECT_EQ(h_.statements(), 2u + 3u);
}

// The n-th entry names the n-th group of /hard_skills: Languages holds C and C++, the databases PostgreSQL,
// the third (no texts, no icon) is empty.
TEST_F(Catalogue, CategoriesLineUpWithTheSkillGroups) {
  struct Case {
    std::int32_t lang_id;
    std::string body;
  };
  // A missing text gives a null name and never drops the entry, which would shift the ones after
  // it. Category 2 has no text in language 1, category 3 none at all, and language -5 does not
  // exist, so there all three names are null.
  const Case cases[] = {
      {1, R"([{"icon":"code","type_icon":"material","name":"Languages"},)"
          R"({"icon":"database","type_icon":"svg","name":null},{"icon":null,"type_icon":null,"name":null}])"},
      {2, R"([{"icon":"code","type_icon":"material","name":"Langages"},)"
          R"({"icon":"database","type_icon":"svg","name":"Bases de données"},)"
          R"({"icon":null,"type_icon":null,"name":null}])"},
      {-5,
       R"([{"icon":"code","type_icon":"material","name":null},)"
       R"({"icon":"database","type_icon":"svg","name":null},{"icon":null,"type_icon":null,"name":null}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang_id);
    // The harness serves all the cases, so the count is taken as a difference: one statement for
    // the categories and one text lookup for each of the three.
    const auto before = h_.statements();
    EXPECT_EQ(h_.call(handlers::categories_text, c.lang_id), c.body);
    EXPECT_EQ(h_.statements() - before, 1u + 3u);
  }
}

TEST_F(Catalogue, TagsOfOneProjectListEveryTagNamingASkill) {
  const auto one = h_.call(handlers::tags, 1);  // no order within a project
  // Both orders of the two skills pass. The tags of project 1 that name skill 99 or NULL must not
  // appear in either.
  EXPECT_TRUE(one == cat({"[", k_c, ",", k_cpp, "]"}) || one == cat({"[", k_cpp, ",", k_c, "]"})) << one;
  struct Case {
    std::int32_t project_id;
    std::string body;
  };
  const Case cases[] = {
      {2, cat({"[", k_cpp, ",", k_cpp, "]"})},  // stored twice, listed twice
      {3, cat({"[", k_postgres, "]"})},
      {7, "[]"},
      {-1, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project_id);
    EXPECT_EQ(h_.call(handlers::tags, c.project_id), c.body);
  }
}

TEST_F(Catalogue, AllTagsInProjectOrder) {
  // Makes a row of /tags from a skill's own text by replacing the id: everything before the first
  // comma, {"id":3 for C, gives way to {"project_id":1, and the rest from ,"skill" on is kept.
  const auto tag = [](int project, std::string_view skill) {
    return R"({"project_id":)" + std::to_string(project) + std::string(skill.substr(skill.find(',')));
  };
  const auto body = h_.call(handlers::alltags);
  // Projects 2 and 3 leave nothing open, as their rows are identical or single; just the two rows
  // of project 1 may come either way round.
  const auto rest = "," + tag(2, k_cpp) + "," + tag(2, k_cpp) + "," + tag(3, k_postgres) + "]";
  EXPECT_TRUE(body == "[" + tag(1, k_c) + "," + tag(1, k_cpp) + rest ||
              body == "[" + tag(1, k_cpp) + "," + tag(1, k_c) + rest)
      << body;
  EXPECT_EQ(h_.statements(), 1u);
}

// A project is listed under a skill if it has a title in the language asked for. Beta has one in
// language 1 alone and Gamma fr in language 2 alone, so PostgreSQL is empty in the first case and
// C++ loses project 2 in the second. Beta comes twice in the first because its tag is stored
// twice. Language 9 has no titles, yet all five lists remain.
TEST_F(Catalogue, ProjectsOfEverySkillInIdOrder) {
  struct Case {
    std::int32_t lang_id;
    std::string body;
  };
  // Skills 3, 4, 5, 6, 7: hidden and uncategorised ones keep their place; tag (1, 99) shows nowhere.
  const Case cases[] = {
      {1,
       R"([[{"project_id":1,"title":"Alpha"}],[],)"
       R"([{"project_id":1,"title":"Alpha"},{"project_id":2,"title":"Beta"},{"project_id":2,"title":"Beta"}],)"
       R"([],[]])"},
      {2, R"([[{"project_id":1,"title":"Alpha fr"}],[{"project_id":3,"title":"Gamma fr"}],)"
          R"([{"project_id":1,"title":"Alpha fr"}],[],[]])"},
      {9, "[[],[],[],[],[]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang_id);
    const auto before = h_.statements();
    EXPECT_EQ(h_.call(handlers::getproject_skills, c.lang_id), c.body);
    // One statement for the skills, then one for the projects of each of the five, whether or not
    // it has a category.
    EXPECT_EQ(h_.statements() - before, 1u + 5u);
  }
}

TEST(EmptyCatalogue, GivesEmptyDocumentsAfterTheFirstStatements) {
  TestDatabase db("db/schema.sql");
  Harness h(db);
  struct Case {
    const char* what;
    // Lambdas without captures convert to this pointer, which lets handlers with and without an
    // argument share one table.
    std::string (*call)(Harness&);
    const char* body;
    std::size_t statements;
  };
  const Case cases[] = {
      {"hard_skills", [](Harness& h) { return h.call(handlers::hard_skills); }, "[[],[]]", 2},
      {"categories", [](Harness& h) { return h.call(handlers::categories_text, 1); }, "[]", 1},
      {"tags", [](Harness& h) { return h.call(handlers::tags, 1); }, "[]", 1},
      {"alltags", [](Harness& h) { return h.call(handlers::alltags); }, "[]", 1},
      {"getproject_programming", [](Harness& h) { return h.call(handlers::getproject_skills, 1); }, "[]", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = h.statements();
    EXPECT_EQ(c.call(h), c.body);
    // With no rows to follow up, just the fixed part of each count is left: two statements for
    // hard_skills, one for the others.
    EXPECT_EQ(h.statements() - before, c.statements);
  }
}

// A NULL where a record needs a value fails the whole request, even in a row that never reaches the
// document.
TEST(CatalogueFailures, AbandonTheRequest) {
  struct Case {
    const char* what;
    const char* sql;
    std::string (*call)(Harness&);
  };
  // The category name is read but not shown: both documents fail on it although neither contains
  // it. The last case spoils the tag (3, 4) because its skill exists; a tag such as (1, 99) joins
  // no skill.
  const Case cases[] = {
      {"hard_skills: a NULL language url_name", "UPDATE languages SET url_name = NULL WHERE id = 2",
       [](Harness& h) { return h.call(handlers::hard_skills); }},
      {"hard_skills: a NULL category name", "UPDATE categories SET name = NULL WHERE id = 3",
       [](Harness& h) { return h.call(handlers::hard_skills); }},
      {"categories: a NULL category name", "UPDATE categories SET name = NULL WHERE id = 3",
       [](Harness& h) { return h.call(handlers::categories_text, 1); }},
      {"hard_skills: a NULL skill id", "UPDATE skills SET id = NULL WHERE id = 4",
       [](Harness& h) { return h.call(handlers::hard_skills); }},
      {"getproject_programming: a NULL skill id", "UPDATE skills SET id = NULL WHERE id = 6",
       [](Harness& h) { return h.call(handlers::getproject_skills, 1); }},
      {"alltags: a NULL project id in a joined tag",
       "UPDATE project_tags SET project_id = NULL WHERE skills_id = 4",
       [](Harness& h) { return h.call(handlers::alltags); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new database for each case, since the UPDATE stays in it and would make the following
    // cases fail for the wrong reason.
    TestDatabase db;
    db.exec(test::k_loose_schema);
    db.exec(k_catalogue);
    db.exec(c.sql);
    Harness h(db);
    EXPECT_THROW(c.call(h), pg::Error);
  }
}

}  // namespace
