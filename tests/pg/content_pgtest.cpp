#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "content/check.hpp"
#include "content/database.hpp"
#include "content/read.hpp"
#include "content/write.hpp"
#include "handler_harness.hpp"
#include "handlers/catalogue.hpp"
#include "handlers/localised.hpp"
#include "support/process.hpp"

namespace {

// What a database holds that the site file must carry back and forth: NULLs everywhere they may stand, dates
// far from today and infinite ones, texts that YAML and COPY both escape, ids with gaps, a profile of texts
// alone, text rows of nulls, skills in no category or without a name.
constexpr std::string_view k_odd_content = R"sql(
INSERT INTO public.languages (id, lang, icon_alpha, level, url_name) VALUES
  (3, 'Nederlands', 'nl', 'moedertaal', 'nl-BE'), (7, 'yes', '', 'null', 'no');
INSERT INTO public.info_text (lang_id, title, softskills, interests, description, pdf_url) VALUES
  (3, E'tab\there', E'two\nlines\r\n', E'back\\slash "quoted" ''single''', '- dash: colon # hash', NULL),
  (7, NULL, NULL, NULL, NULL, NULL);
INSERT INTO public.education (id, school, picture_url, start_year, end_year) VALUES
  (-5, NULL, NULL, NULL, NULL), (2, '  spaced  ', '', '0001-01-01 BC', '10000-12-31'),
  (9, E'\u2028 é 中文 🎓', NULL, '4714-11-24 BC', '5874897-12-31');
INSERT INTO public.education_text (education_id, lang_id, speciality, school_options, school_location) VALUES
  (-5, 3, NULL, NULL, NULL), (2, 3, '1.5', 'true', '~'), (2, 7, '#', '@', '%'), (9, 3, 'x', NULL, 'y');
INSERT INTO public.experience (id, enterprise, picture_url, start_year, end_year) VALUES
  (1, 'Forever', NULL, '2020-02-29', 'infinity'), (4, 'Before', NULL, '-infinity', NULL);
INSERT INTO public.experience_text (experience_id, lang_id, job_position, job_description, enterprise_location)
VALUES (1, 3, 'a', 'b', 'c'), (4, 7, NULL, NULL, NULL);
INSERT INTO public.project (id, date_done, picture_name, type_project, github_link, report_link, archive_link,
                            app_link) VALUES
  (10, NULL, NULL, NULL, NULL, NULL, NULL, NULL), (11, '1999-12-31', 'p.png', 'x', 'g', 'r', 'a', 'l'),
  (12, '2000-01-01', NULL, NULL, NULL, NULL, NULL, NULL);
INSERT INTO public.project_text (project_id, lang_id, title, description, short_description) VALUES
  (11, 3, 'Eleven', NULL, NULL), (11, 7, NULL, NULL, 'short'), (12, 7, '[flow, like]', '{a: b}', '&anchor');
INSERT INTO public.categories (id, name, icon, type_icon) VALUES (1, 'one', NULL, NULL), (5, '', 'i', 't');
INSERT INTO public.categories_text (category_id, lang_id, name) VALUES (1, 3, NULL), (5, 3, 'Vijf'), (5, 7, 'five');
INSERT INTO public.skills (id, category_id, skill, icon, type_icon, color, is_shown) VALUES
  (1, 5, 'C, C++', NULL, NULL, '#fff', NULL), (2, NULL, 'Orphan', NULL, NULL, NULL, false),
  (3, 1, NULL, NULL, NULL, NULL, true), (4, 1, '*star', 'i', 't', 'c', true), (6, NULL, 'yes', NULL, NULL, NULL, NULL);
INSERT INTO public.project_tags (project_id, skills_id) VALUES (11, 4), (11, 1), (12, 2), (11, 6), (12, 6);
)sql";

content::Connection connect(const test::TestDatabase& db) {
  return content::connect(db.url());
}

std::string exported(const test::TestDatabase& db) {
  return content::write_site(content::export_site(connect(db).get()));
}

content::Site checked(std::string_view text) {
  content::ReadResult r = content::read_and_check(text);
  EXPECT_TRUE(r.problems.empty()) << content::format_problems("site.yaml", r.problems) << text;
  return std::move(r.site);
}

std::string demo_text() {
  return test::source_text("content/demo.yaml");
}

// Every route's answer over what the database holds, or the failure it ends in.
std::map<std::string, std::string> answers(const test::TestDatabase& db) {
  test::Harness h(db);
  std::map<std::string, std::string> out;
  const auto put = [&](const std::string& route, auto&& call) {
    try {
      out[route] = call();
    } catch (const std::exception& e) {
      out[route] = std::string("failed: ") + e.what();
    }
  };
  for (const std::string id : {"-5", "1", "2", "3", "4", "7", "10", "11", "12"}) {
    const std::int32_t n = std::stoi(id);
    put("/info/" + id, [&] { return h.call(handlers::info, n); });
    put("/education/" + id, [&] { return h.call(handlers::education, n); });
    put("/experience/" + id, [&] { return h.call(handlers::experience, n); });
    put("/project/" + id, [&] { return h.call(handlers::projects, n); });
    put("/categories/" + id, [&] { return h.call(handlers::categories_text, n); });
    put("/getproject_programming/" + id, [&] { return h.call(handlers::getproject_skills, n); });
    put("/tags/" + id, [&] { return h.call(handlers::tags, n); });
  }
  for (const std::string name : {"en", "fr", "nl-BE", "no"})
    put("/get_lang_id/" + name, [&] { return h.call(handlers::get_lang_id, name); });
  put("/hard_skills", [&] { return h.call(handlers::hard_skills); });
  put("/tags", [&] { return h.call(handlers::alltags); });
  return out;
}

// export → publish → export gives the same bytes, and every route answers the same after the publish.
TEST(ContentRoundTrip, ExportPublishedLeavesEveryAnswerAsItWas) {
  struct Case {
    std::string_view name;
    void (*load)(const test::TestDatabase&);
    // The benchmark's content stores the tags of all projects interleaved, which a site file (tags by
    // project) does not keep: /tags, ordered by project only, then lists one project's tags otherwise.
    bool same_answers;
  };
  const Case cases[] = {
      {"the demo", [](const test::TestDatabase& db) { db.publish(); }, true},
      {"odd content", [](const test::TestDatabase& db) { db.exec(k_odd_content); }, true},
      {"the benchmark's content", [](const test::TestDatabase& db) { db.load("bench/bench-data.sql"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestDatabase original("db/schema.sql");
    c.load(original);
    const std::string first = exported(original);

    test::TestDatabase copy("db/schema.sql");
    content::publish(connect(copy).get(), checked(first), "site.yaml", {});
    EXPECT_EQ(exported(copy), first);
    // The same statistics, as publish leaves them, so that both plan alike: the order of rows a route's
    // statement leaves open (the tags of one project) follows the plan.
    original.exec("ANALYZE");
    if (!c.same_answers) continue;
    const auto before = answers(original), after = answers(copy);
    for (const auto& [route, answer] : before) EXPECT_EQ(after.at(route), answer) << route;
  }
}

TEST(ContentPublish, ReplacesEverythingAndSaysWhatChanged) {
  test::TestDatabase db("db/schema.sql");
  db.exec(k_odd_content);
  content::Site site = checked(demo_text());
  site.languages[1].fields.level = "Langue maternelle";

  // All of the old content goes, which only --allow-removals lets through.
  const auto dry = content::publish(connect(db).get(), site, "demo.yaml", {.dry_run = true, .allow_removals = true});
  EXPECT_EQ(db.scalar("SELECT string_agg(url_name, ' ' ORDER BY id) FROM languages"), "nl-BE no");
  const auto done = content::publish(connect(db).get(), site, "demo.yaml", {.allow_removals = true});
  EXPECT_EQ(done.refused, "");
  ASSERT_EQ(done.tables.size(), 13u);
  for (std::size_t i = 0; i < done.tables.size(); ++i) {
    EXPECT_EQ(dry.tables[i].table, done.tables[i].table);
    EXPECT_EQ(dry.tables[i].rows, done.tables[i].rows);
    EXPECT_EQ(dry.tables[i].added, done.tables[i].added);
    EXPECT_EQ(dry.tables[i].changed, done.tables[i].changed);
    EXPECT_EQ(dry.tables[i].removed, done.tables[i].removed);
  }
  EXPECT_EQ(done.tables[0].table, "languages");
  EXPECT_EQ(done.tables[0].rows, 2);
  EXPECT_EQ(done.tables[0].added, 2);
  EXPECT_EQ(done.tables[0].removed, 2);
  EXPECT_EQ(db.scalar("SELECT level FROM languages WHERE url_name = 'fr'"), "Langue maternelle");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM education WHERE id = -5"), "0");

  // Once more: nothing to add, change or remove, though the file gives no ids.
  const auto again = content::publish(connect(db).get(), site, "demo.yaml", {});
  for (const auto& t : again.tables) {
    SCOPED_TRACE(t.table);
    EXPECT_EQ(t.added + t.changed + t.removed, 0);
  }
  for (const auto& s : again.sections) {
    SCOPED_TRACE(s.plural);
    EXPECT_EQ(s.added + s.changed + s.removed, 0);
  }

  // A changed parent row takes its children along (its texts, a category's skills and their tags), and
  // they come back whole; only the rows that changed count, as changed. The tags come back in another order
  // of storage.
  site.categories[0].fields.icon = "terminal";
  site.projects[5].fields.type_project = "school";
  const auto edited = content::publish(connect(db).get(), site, "demo.yaml", {});
  for (const auto& t : edited.tables) {
    SCOPED_TRACE(t.table);
    const bool changed = t.table == "categories" || t.table == "project";
    EXPECT_EQ(t.added + t.removed, 0);
    EXPECT_EQ(t.changed, changed ? 1 : 0);
  }
  for (const auto& s : edited.sections) {
    SCOPED_TRACE(s.plural);
    EXPECT_EQ(s.added + s.removed, 0);
    EXPECT_EQ(s.changed, s.plural == "categories" || s.plural == "projects" ? 1 : 0);
  }
  const auto tags_sorted = [](content::Site s) {
    for (auto& p : s.projects)
      std::sort(p.tags.begin(), p.tags.end(), [](const auto& a, const auto& b) { return a.skill < b.skill; });
    return content::write_site(s, {.ids = false, .header = {}});  // the file gives none; publish chose them
  };
  EXPECT_EQ(tags_sorted(content::export_site(connect(db).get())), tags_sorted(site));
}

// A row the database refuses, the very last one: nothing of the new site lands, and the message says which
// entry of the file it was.
TEST(ContentPublish, ARefusedLastRowLeavesTheOldContentWhole) {
  test::TestDatabase db("db/schema.sql");
  db.exec(k_odd_content);
  db.exec("ALTER TABLE project_tags ADD CONSTRAINT no_valgrind_in_6 CHECK (NOT (project_id = 6 AND skills_id = 11))");
  const std::string before = exported(db);
  // With the ids of a first publish written out: entries without ids would get ids above the old content's.
  test::TestDatabase scratch("db/schema.sql");
  scratch.publish();
  try {
    content::publish(connect(db).get(), checked(exported(scratch)), "demo.yaml", {.allow_removals = true});
    ADD_FAILURE() << "published";
  } catch (const content::Failure& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("demo.yaml:"), std::string::npos) << message;
    EXPECT_NE(message.find(": projects[5].tags[4] (table project_tags): new row for relation \"project_tags\" "
                           "violates check constraint \"no_valgrind_in_6\""),
              std::string::npos)
        << message;
  }
  EXPECT_EQ(exported(db), before);
}

TEST(ContentPublish, TheServicesReadOnlyRoleIsToldWhy) {
  test::TestDatabase db("db/schema.sql");
  const std::string role = "reader_" + std::to_string(getpid());
  db.exec("CREATE ROLE " + role + " LOGIN PASSWORD 'reader'; GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + role);
  const std::string url =
      "postgres://" + role + ":reader@127.0.0.1:" + test::sandbox()["PGPORT"] + "/" + db.name();
  try {
    content::publish(content::connect(url).get(), checked(demo_text()), "demo.yaml", {});
    ADD_FAILURE() << "published";
  } catch (const content::Failure& e) {
    EXPECT_NE(std::string(e.what()).find("permission denied for table"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("a role that may write the content tables"), std::string::npos) << e.what();
  }
  db.exec("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

TEST(ContentExport, NamesTheSkillItCannotWriteAsATag) {
  test::TestDatabase db("db/schema.sql");
  db.exec("INSERT INTO project (id) VALUES (1); INSERT INTO skills (id) VALUES (4);"
          "INSERT INTO project_tags VALUES (1, 4)");
  try {
    exported(db);
    ADD_FAILURE() << "exported";
  } catch (const content::Failure& e) {
    EXPECT_STREQ(e.what(),
                 "skill 4 tags project 1 but has no name, and the site file names the skills a project is "
                 "tagged with");
  }
}

}  // namespace
