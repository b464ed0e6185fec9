/*
 * Stores rows in PostgreSQL, calls the localised handlers through a Harness and compares whole
 * JSON bodies, so field order and nulls count as much as values. Each test builds its own
 * TestDatabase, with the real schema where its rules can hold and the loose one where rows must
 * break them. Several tests take the difference in the pool's statement count around a call, to
 * show that one request costs one statement. Education and experience share a fixture and
 * expectations written in education's names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handler_harness.hpp"
#include "handlers/localised.hpp"
#include "pg/error.hpp"

namespace {

using test::Harness;
using test::TestDatabase;

// Matching is by the exact name, with no case folding or trimming, so "EN" and " en" answer null
// like an unknown name. The ids 0 and -7 must come back as they are: neither may be taken for "not
// found".
TEST(GetLangId, FindsTheIdByExactUrlNameOrAnswersNull) {
  TestDatabase db("db/schema.sql");
  db.exec(R"sql(
    INSERT INTO languages VALUES (1, 'English', 'gb', 'C1', 'en'), (2, 'Français', 'fr', 'Native', 'fr'),
      (-7, 'Klingon', 'kl', 'A1', 'tlh Ingan'), (0, 'Slashed', 'sl', 'A2', 'a/b');
  )sql");
  Harness h(db);
  struct Case {
    const char* lang;
    const char* body;
  };
  const Case cases[] = {
      {"fr", R"({"id":2})"},    {"tlh Ingan", R"({"id":-7})"}, {"a/b", R"({"id":0})"},
      {"EN", R"({"id":null})"}, {" en", R"({"id":null})"},     {"xx", R"({"id":null})"},
      {"", R"({"id":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    // The counter runs on for the whole life of the pool, so it is read before the call and
    // subtracted after. A miss must cost one statement too.
    const auto before = h.statements();
    EXPECT_EQ(h.call(handlers::get_lang_id, c.lang), c.body);
    EXPECT_EQ(h.statements() - before, 1u);
  }
}

// The loose schema has no unique key on url_name, so both rows match "en". The test does not fix
// which row wins, but the answer must be one object, not an error or a list.
TEST(GetLangId, DuplicateNameGivesOneOfTheIds) {
  TestDatabase db;
  db.exec(test::k_loose_schema);
  db.exec("INSERT INTO languages VALUES (1, 'English', 'gb', 'C1', 'en'), (3, 'Anglais', 'gb', 'C1', 'en')");
  const auto body = Harness(db).call(handlers::get_lang_id, "en");
  EXPECT_TRUE(body == R"({"id":1})" || body == R"({"id":3})") << body;
}

// The whole decoded name reaches the server: one cut at a NUL would find "en" for "en\0garbage".
TEST(GetLangId, SendsTheWholeNameAndTheServerRefusesANul) {
  TestDatabase db("db/schema.sql");
  db.exec(R"sql(
    INSERT INTO languages VALUES (1, 'English', 'gb', 'C1', 'en'), (5, 'Čeština', 'cz', 'B1', 'čeština'),
      (6, 'Emoji', 'xx', 'A1', '😀');
  )sql");
  Harness h(db);
  struct Case {
    std::string lang;
    const char* body;  // nullptr: refused by the server
  };
  using namespace std::string_literals;
  // The s suffix keeps the full length, NUL included: "en\0"s holds three characters, where a
  // plain const char* would end at "en" and find id 1.
  const Case cases[] = {
      {"en", R"({"id":1})"},     {"čeština", R"({"id":5})"}, {"😀", R"({"id":6})"},
      {"en\0garbage"s, nullptr}, {"en\0"s, nullptr},         {"\0"s, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lang));
    if (c.body) {
      EXPECT_EQ(h.call(handlers::get_lang_id, c.lang), c.body);
      continue;
    }
    try {
      h.call(handlers::get_lang_id, c.lang);
      // Reached when the call returns instead of throwing; without it a handler that answered
      // would pass unnoticed.
      ADD_FAILURE() << "answered";
    } catch (const pg::Error& e) {
      // invalid_byte_sequence_for_encoding, from the server's text input
      EXPECT_NE(std::string(e.what()).find("SQLSTATE 22021"), std::string::npos) << e.what();
      EXPECT_EQ(e.kind(), pg::Error::Kind::failed);
    }
  }
}

// The personal columns do not depend on the language, so an id with no info_text row, even one
// absent from languages such as 99, still gives the person, with the text fields null.
TEST(Info, OneProfileWhateverTheLanguage) {
  TestDatabase db("db/schema.sql");
  // The break inside the description is a real newline in the stored text; the expected body holds
  // it as the two characters \n. The year 0987 checks that a leading zero survives into the JSON
  // date.
  db.exec(R"sql(
    INSERT INTO languages VALUES (1, 'English', 'gb', 'C1', 'en'), (2, 'Français', 'fr', 'Native', 'fr');
    INSERT INTO info VALUES ('Ann Example', '+1 555 0100', 'ann@example.org', '0987-03-04', 'ann.png');
    INSERT INTO info_text VALUES (1, 'Developer', 'Calm', 'Chess', 'Line one
line two', NULL);
  )sql");
  Harness h(db);
  const std::string person =
      R"({"full_name":"Ann Example","phone_number":"+1 555 0100","email":"ann@example.org",)"
      R"("birth_year":"0987-03-04","profile_pic":"ann.png",)";
  const std::string no_texts =
      R"("title":null,"softskills":null,"interests":null,"description":null,"pdf_url":null}])";
  struct Case {
    std::int32_t lang_id;
    std::string body;
  };
  const Case cases[] = {
      {1, "[" + person + R"("title":"Developer","softskills":"Calm","interests":"Chess",)" +
              R"("description":"Line one\nline two","pdf_url":null}])"},
      {2, "[" + person + no_texts},  // a language without a text row
      {0, "[" + person + no_texts},
      {-1, "[" + person + no_texts},
      {99, "[" + person + no_texts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang_id);
    const auto before = h.statements();
    EXPECT_EQ(h.call(handlers::info, c.lang_id), c.body);
    EXPECT_EQ(h.statements() - before, 1u);
  }
}

// The opposite gap: info has no row but info_text does. The answer is still an array of one
// object, with the personal fields null and the text fields taken from the row.
TEST(Info, EmptyProfileStillGivesOneObject) {
  TestDatabase db("db/schema.sql");
  db.exec(R"sql(
    INSERT INTO languages VALUES (1, 'English', 'gb', 'C1', 'en');
    INSERT INTO info_text VALUES (1, 'Developer', NULL, NULL, NULL, 'cv.pdf');
  )sql");
  EXPECT_EQ(
      Harness(db).call(handlers::info, 1),
      R"([{"full_name":null,"phone_number":null,"email":null,"birth_year":null,"profile_pic":null,)"
      R"("title":"Developer","softskills":null,"interests":null,"description":null,"pdf_url":"cv.pdf"}])");
}

// The same fixture serves both timelines: the experience tables are the education tables renamed.
std::string as_experience(std::string text) {
  // The order matters: the longer names that start with "school" must go before it. Were "school"
  // first, "school_options" would become "enterprise_options" and its own rename would no longer
  // match. Values are rewritten along with names, so fixture values must not contain these words.
  const std::pair<std::string_view, std::string_view> renames[] = {
      {"education", "experience"},
      {"school_options", "job_description"},
      {"school_location", "enterprise_location"},
      {"speciality", "job_position"},
      {"school", "enterprise"},
  };
  for (const auto& [from, to] : renames) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// A has texts in both languages and B in one; C has no dates; D has no text and must be left out;
// 5 and 6 differ only in id and must merge; T has two texts in one language. The text of N has a
// NULL language, which is enough for N to be listed but fills no field. The text for 99 has no
// entry to join.
constexpr std::string_view k_timeline = R"sql(
  INSERT INTO education VALUES
    (1, 'A', 'a.png', '2010-09-01', '2012-06-30'),
    (2, 'B', NULL, '2008-09-01', NULL),
    (3, 'C', NULL, NULL, NULL),
    (4, 'D', 'd.png', '2015-01-01', '2016-01-01'),
    (5, 'M', 'm.png', '2012-09-01', '2013-06-30'),
    (6, 'M', 'm.png', '2012-09-01', '2013-06-30'),
    (7, 'T', NULL, '2014-01-01', NULL),
    (8, 'N', NULL, '2007-01-01', NULL);
  INSERT INTO education_text (education_id, lang_id, speciality, school_options, school_location) VALUES
    (1, 1, 'A en', 'opt en', 'loc en'), (1, 2, 'A fr', 'opt fr', 'loc fr'),
    (2, 2, 'B fr', NULL, 'loc B'),
    (3, 1, 'C en', NULL, NULL),
    (5, 1, 'M5 x', 'b', NULL), (6, 1, 'M6 a', NULL, 'z'),
    (7, 1, 'T1', 'zz', 'a'), (7, 1, 'T2', 'aa', 'b'),
    (8, NULL, 'ghost', 'x', 'y'),
    (99, 1, 'orphan', 'x', 'y');
)sql";

std::string entry(std::string_view head, std::string_view texts) {
  return "{" + std::string(head) + "," + std::string(texts) + "}";
}

// Runs each TEST_P twice, with false for education and true for experience. Tests are written in
// education's names, and SQL or expected JSON that uses those names must go through sql() to fit
// both runs.
class Timeline : public ::testing::TestWithParam<bool> {
 protected:
  bool experience() const { return GetParam(); }
  std::string sql(std::string_view text) const {
    return experience() ? as_experience(std::string(text)) : std::string(text);
  }
  test::Harness::ById handler() const { return experience() ? handlers::experience : handlers::education; }
};

// Ascending start_year gives N 2007, B 2008, A 2010, M 2012, T 2014, then C, which has no date.
// The same entries appear for each language id tried, since being listed takes a text in some
// language, not in the one asked for.
TEST_P(Timeline, ListsEntriesWithAnyTextMergedByGroupOldestFirst) {
  TestDatabase db;
  db.exec(test::k_loose_schema);
  db.exec(sql(k_timeline));
  Harness h(db);

  const std::string none = R"("speciality":null,"school_options":null,"school_location":null)";
  const std::string n = R"("school":"N","start_year":"2007-01-01","end_year":null,"picture_url":null)";
  const std::string b = R"("school":"B","start_year":"2008-09-01","end_year":null,"picture_url":null)";
  const std::string a =
      R"("school":"A","start_year":"2010-09-01","end_year":"2012-06-30","picture_url":"a.png")";
  const std::string m =
      R"("school":"M","start_year":"2012-09-01","end_year":"2013-06-30","picture_url":"m.png")";
  const std::string t = R"("school":"T","start_year":"2014-01-01","end_year":null,"picture_url":null)";
  const std::string c = R"("school":"C","start_year":null,"end_year":null,"picture_url":null)";
  const auto all_null = "[" + entry(n, none) + "," + entry(b, none) + "," + entry(a, none) + "," +
                        entry(m, none) + "," + entry(t, none) + "," + entry(c, none) + "]";
  struct Case {
    const char* what;
    std::int32_t lang_id;
    std::string body;
  };
  // Each text column takes its greatest non-null value on its own, so one entry can mix rows. M
  // joins ('M5 x', 'b', NULL) and ('M6 a', NULL, 'z') into 'M6 a', 'b', 'z'; T joins ('T1', 'zz',
  // 'a') and ('T2', 'aa', 'b') into 'T2', 'zz', 'b'.
  const Case cases[] = {
      {"texts of language 1; the two M rows merged; T's two rows picked column by column", 1,
       "[" + entry(n, none) + "," + entry(b, none) + "," +
           entry(a, R"("speciality":"A en","school_options":"opt en","school_location":"loc en")") + "," +
           entry(m, R"("speciality":"M6 a","school_options":"b","school_location":"z")") + "," +
           entry(t, R"("speciality":"T2","school_options":"zz","school_location":"b")") + "," +
           entry(c, R"("speciality":"C en","school_options":null,"school_location":null)") + "]"},
      {"texts of language 2", 2,
       "[" + entry(n, none) + "," +
           entry(b, R"("speciality":"B fr","school_options":null,"school_location":"loc B")") + "," +
           entry(a, R"("speciality":"A fr","school_options":"opt fr","school_location":"loc fr")") + "," +
           entry(m, none) + "," + entry(t, none) + "," + entry(c, none) + "]"},
      {"a language without texts", 0, all_null},
      {"a negative language id", -3, all_null},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const auto before = h.statements();
    EXPECT_EQ(h.call(handler(), k.lang_id), sql(k.body));
    EXPECT_EQ(h.statements() - before, 1u);
  }
}

// An entry without a text in any language is left out, unlike one that merely lacks the language
// asked for, which is listed with nulls. The second call follows the insert, so its [] comes from
// the missing text and not from an empty table.
TEST_P(Timeline, EmptyWithoutBaseRowsOrWithoutTextRows) {
  TestDatabase db("db/schema.sql");
  db.exec("INSERT INTO languages VALUES (1, 'English', 'gb', 'C1', 'en')");
  Harness h(db);
  EXPECT_EQ(h.call(handler(), 1), "[]");
  db.exec(sql("INSERT INTO education VALUES (1, 'A', NULL, '2010-01-01', NULL)"));
  EXPECT_EQ(h.call(handler(), 1), "[]");
}

INSTANTIATE_TEST_SUITE_P(EducationAndExperience, Timeline, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "experience" : "education"; });

TEST(Projects, ListsProjectsWithAnyTextNewestFirstUndatedFirst) {
  TestDatabase db;
  db.exec(test::k_loose_schema);
  // Project 4 has no text and drops out. The project with a NULL id and the text with a NULL
  // project_id must not find each other: in SQL NULL = NULL is not true, so 'Lost' stays out of
  // the answers. The rest sort as 2 (no date), 3 (2021), 1 (2020), 5 (2018).
  db.exec(R"sql(
    INSERT INTO project VALUES
      (1, '2020-01-01', 'p1.png', 'web', 'gh1', 'r1', 'a1', 'app1'),
      (2, NULL, 'p2.png', 'cli', NULL, NULL, NULL, NULL),
      (3, '2021-05-05', NULL, NULL, 'gh3', NULL, NULL, NULL),
      (4, '2019-01-01', 'p4.png', NULL, NULL, NULL, NULL, NULL),
      (5, '2018-03-03', NULL, NULL, NULL, NULL, NULL, NULL),
      (NULL, '2022-01-01', 'lost.png', NULL, NULL, NULL, NULL, NULL);
    INSERT INTO project_text VALUES
      (1, 1, 'One', 'First project', 'first'), (1, 2, 'Un', 'Premier projet', 'premier'),
      (2, 1, 'Two', NULL, ''),
      (3, 2, 'Trois', 'Troisième', 'trois'),
      (5, 1, 'Five a', 'zz', NULL), (5, 1, 'Five b', 'aa', 'x'),
      (NULL, 1, 'Lost', NULL, NULL);
  )sql");
  Harness h(db);
  const std::string none = R"("title":null,"description":null)";
  // These builders take the texts and the short description as ready JSON, quotes included, so
  // that a case can pass null as well as a string. The short description is a separate argument
  // because it comes last in the object, away from the other texts.
  const auto p1 = [](std::string_view texts, std::string_view short_description) {
    return R"({"id":1,"date_done":"2020-01-01",)" + std::string(texts) +
           R"(,"github_link":"gh1","picture_name":"p1.png","type_project":"web","report_link":"r1",)"
           R"("archive_link":"a1","app_link":"app1","short_description":)" +
           std::string(short_description) + "}";
  };
  const auto p2 = [](std::string_view texts, std::string_view short_description) {
    return R"({"id":2,"date_done":null,)" + std::string(texts) +
           R"(,"github_link":null,"picture_name":"p2.png","type_project":"cli","report_link":null,)"
           R"("archive_link":null,"app_link":null,"short_description":)" +
           std::string(short_description) + "}";
  };
  const auto p3 = [](std::string_view texts, std::string_view short_description) {
    return R"({"id":3,"date_done":"2021-05-05",)" + std::string(texts) +
           R"(,"github_link":"gh3","picture_name":null,"type_project":null,"report_link":null,)"
           R"("archive_link":null,"app_link":null,"short_description":)" +
           std::string(short_description) + "}";
  };
  const auto p5 = [](std::string_view texts, std::string_view short_description) {
    return R"({"id":5,"date_done":"2018-03-03",)" + std::string(texts) +
           R"(,"github_link":null,"picture_name":null,"type_project":null,"report_link":null,)"
           R"("archive_link":null,"app_link":null,"short_description":)" +
           std::string(short_description) + "}";
  };
  struct Case {
    std::int32_t lang_id;
    std::string body;
  };
  // Project 5 has two texts in language 1 and takes the greatest of each column: 'Five b', 'zz'
  // and 'x', with the NULL short description passed over. The empty short description of project 2
  // must stay "" and not turn into null.
  const Case cases[] = {
      {1, "[" + p2(R"("title":"Two","description":null)", R"("")") + "," + p3(none, "null") + "," +
              p1(R"("title":"One","description":"First project")", R"("first")") + "," +
              p5(R"("title":"Five b","description":"zz")", R"("x")") + "]"},
      {2, "[" + p2(none, "null") + "," + p3(R"("title":"Trois","description":"Troisième")", R"("trois")") +
              "," + p1(R"("title":"Un","description":"Premier projet")", R"("premier")") + "," +
              p5(none, "null") + "]"},
      {7, "[" + p2(none, "null") + "," + p3(none, "null") + "," + p1(none, "null") + "," + p5(none, "null") +
              "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang_id);
    const auto before = h.statements();
    EXPECT_EQ(h.call(handlers::projects, c.lang_id), c.body);
    EXPECT_EQ(h.statements() - before, 1u);
  }
}

TEST(Projects, EmptyWithoutProjectsOrTexts) {
  TestDatabase db("db/schema.sql");
  Harness h(db);
  EXPECT_EQ(h.call(handlers::projects, 1), "[]");
  db.exec("INSERT INTO project (id, date_done) VALUES (1, '2020-01-01')");
  EXPECT_EQ(h.call(handlers::projects, 1), "[]");
}

// Rows a handler cannot turn into a document fail the request rather than giving a partial one. Text that
// is not UTF-8 is stopped on its way out, by the server's conversion to the client encoding or by the mapper.
TEST(LocalisedFailures, AbandonTheRequest) {
  struct Case {
    const char* what;
    const char* encoding;
    const char* sql;
    std::string (*call)(Harness&);
  };
  // An SQL_ASCII database stores bytes unchecked, so ill-formed text can get in; a UTF8 one would
  // refuse the INSERT itself. The bigint case stores 1, which would fit in 32 bits, so the column
  // type fails it and not the size. The NULL id fails the request even though another row matching
  // "en" has id 1.
  const Case cases[] = {
      {"a NULL id in a matching language row", "UTF8",
       "INSERT INTO languages VALUES (1, 'English', 'gb', 'C1', 'en'), (NULL, 'Other', 'gb', 'C1', 'en')",
       [](Harness& h) { return h.call(handlers::get_lang_id, "en"); }},
      {"two profile rows", "UTF8", "INSERT INTO info (full_name) VALUES ('Ann'), ('Bob')",
       [](Harness& h) { return h.call(handlers::info, 1); }},
      {"a profile text that is not UTF-8", "SQL_ASCII",
       "INSERT INTO info_text (lang_id, title) VALUES (1, E'caf\\xe9')",
       [](Harness& h) { return h.call(handlers::info, 1); }},
      {"a timestamp where the birth date belongs", "UTF8",
       "ALTER TABLE info ALTER COLUMN birth_year TYPE timestamp; INSERT INTO info VALUES ('Ann', NULL, NULL, "
       "'2000-01-01 10:00', NULL)",
       [](Harness& h) { return h.call(handlers::info, 1); }},
      {"a school name that is not UTF-8", "SQL_ASCII",
       "INSERT INTO education VALUES (1, E'\\xff', NULL, NULL, NULL); INSERT INTO education_text VALUES (1, "
       "1)",
       [](Harness& h) { return h.call(handlers::education, 1); }},
      {"a job position that is not UTF-8", "SQL_ASCII",
       "INSERT INTO experience VALUES (1, 'X', NULL, NULL, NULL); "
       "INSERT INTO experience_text VALUES (1, 1, E'\\xc3\\x28')",
       [](Harness& h) { return h.call(handlers::experience, 1); }},
      {"a 64-bit project id", "UTF8",
       "ALTER TABLE project ALTER COLUMN id TYPE bigint; ALTER TABLE project_text ALTER COLUMN project_id "
       "TYPE "
       "bigint; INSERT INTO project (id) VALUES (1); INSERT INTO project_text (project_id, lang_id) VALUES "
       "(1, 1)",
       [](Harness& h) { return h.call(handlers::projects, 1); }},
      {"a missing table", "UTF8", "DROP TABLE project_text",
       [](Harness& h) { return h.call(handlers::projects, 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own database, since some alter or drop tables and the encodings differ.
    // Both exec calls stand outside EXPECT_THROW, so an error in the setup is not mistaken for the
    // expected one.
    TestDatabase db({}, c.encoding);
    db.exec(test::k_loose_schema);
    db.exec(c.sql);
    Harness h(db);
    EXPECT_THROW(c.call(h), pg::Error);
  }
}

}  // namespace
