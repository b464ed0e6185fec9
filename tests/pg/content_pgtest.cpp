#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "content/check.hpp"
#include "content/connect.hpp"
#include "content/export.hpp"
#include "content/publish.hpp"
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
      {"the benchmark's content", [](const test::TestDatabase& db) { db.load("bench/bench-data.sql"); },
       false},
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
  const auto dry =
      content::publish(connect(db).get(), site, "demo.yaml", {.dry_run = true, .allow_removals = true});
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

// A skill renamed with its old name kept as its key, in a file without ids: publish takes it for the
// published skill (the same id), so its tags stay as they were and only its name changes.
TEST(ContentPublish, ASkillRenamedUnderItsKeyKeepsItsIdAndTags) {
  test::TestDatabase db("db/schema.sql");
  const std::string before =
      "languages:\n  - {url_name: en, lang: English, icon_alpha: gb, level: Native}\n"
      "profile:\n  texts: {en: {title: T}}\n"
      "projects:\n  - {texts: {en: {title: A}}, tags: [PostgreSQL, Go]}\n"
      "  - {texts: {en: {title: B}}, tags: [PostgreSQL]}\n"
      "skills:\n  - skill: Go\n  - skill: PostgreSQL\n";
  content::publish(connect(db).get(), checked(before), "site.yaml", {});
  const std::string tags =
      "SELECT string_agg(project_id || ':' || skills_id, ' ' ORDER BY project_id, skills_id) FROM "
      "project_tags";
  const std::string tagged = db.scalar(tags);

  std::string after = before;
  after.replace(after.find("skill: PostgreSQL"), 17, "{key: PostgreSQL, skill: Postgres}");
  const auto report = content::publish(connect(db).get(), checked(after), "site.yaml", {});
  EXPECT_TRUE(report.new_ids.empty());
  for (const auto& t : report.tables) {
    SCOPED_TRACE(t.table);
    EXPECT_EQ(t.added + t.removed, 0);
    EXPECT_EQ(t.changed, t.table == "skills" ? 1 : 0);
  }
  EXPECT_EQ(db.scalar("SELECT string_agg(id || ' ' || skill, ', ' ORDER BY id) FROM skills"),
            "1 Go, 2 Postgres");
  EXPECT_EQ(db.scalar(tags), tagged);
}

// A row the database refuses, the very last one: nothing of the new site lands, and the message says which
// entry of the file it was.
TEST(ContentPublish, ARefusedLastRowLeavesTheOldContentWhole) {
  test::TestDatabase db("db/schema.sql");
  db.exec(k_odd_content);
  db.exec(
      "ALTER TABLE project_tags ADD CONSTRAINT no_valgrind_in_6 CHECK (NOT (project_id = 6 AND skills_id = "
      "11))");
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
    EXPECT_NE(
        message.find(": projects[5].tags[4] (table project_tags): new row for relation \"project_tags\" "
                     "violates check constraint \"no_valgrind_in_6\""),
        std::string::npos)
        << message;
  }
  EXPECT_EQ(exported(db), before);
}

TEST(ContentPublish, TheServicesReadOnlyRoleIsToldWhy) {
  test::TestDatabase db("db/schema.sql");
  const std::string role = "reader_" + std::to_string(getpid());
  db.exec("CREATE ROLE " + role +
          " LOGIN PASSWORD 'reader'; GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + role);
  const std::string url =
      "postgres://" + role + ":reader@127.0.0.1:" + test::sandbox()["PGPORT"] + "/" + db.name();
  try {
    content::publish(content::connect(url).get(), checked(demo_text()), "demo.yaml", {});
    ADD_FAILURE() << "published";
  } catch (const content::Failure& e) {
    EXPECT_NE(std::string(e.what()).find("permission denied for table"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("a role that may write the content tables"), std::string::npos)
        << e.what();
  }
  db.exec("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

TEST(ContentExport, NamesTheSkillItCannotWriteAsATag) {
  test::TestDatabase db("db/schema.sql");
  db.exec(
      "INSERT INTO project (id) VALUES (1); INSERT INTO skills (id) VALUES (4);"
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

// The rows of a JSON array answer, each as its text, keyed by its "id" (or in order, for rows of one id).
std::multimap<std::int64_t, std::string> rows_by_id(const std::string& answer) {
  std::multimap<std::int64_t, std::string> out;
  const boost::json::value parsed = boost::json::parse(answer);
  for (const auto& row : parsed.as_array())
    out.emplace(row.as_object().at("id").to_number<std::int64_t>(), boost::json::serialize(row));
  return out;
}

std::map<std::string, std::string> ids_by(const test::TestDatabase& db, const std::string& sql) {
  std::map<std::string, std::string> out;
  std::string rows = db.scalar("SELECT string_agg(k || '=' || id, E'\\n') FROM (" + sql + ") x");
  std::size_t at = 0;
  while (at < rows.size()) {
    const std::size_t end = std::min(rows.find('\n', at), rows.size());
    const std::string line = rows.substr(at, end - at);
    out[line.substr(0, line.rfind('='))] = line.substr(line.rfind('=') + 1);
    at = end + 1;
  }
  return out;
}

// A project added at the top and a skill removed: every other entry keeps its id, and the routes that show
// them answer the same rows, whether the file gives ids (as an export writes it) or none (as the demo).
TEST(ContentIds, AnInsertAndARemovalMoveNoPublishedId) {
  test::TestDatabase scratch("db/schema.sql");
  scratch.publish();
  const std::pair<std::string_view, std::string> cases[] = {{"no ids", demo_text()},
                                                            {"every id", exported(scratch)}};
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    test::TestDatabase db("db/schema.sql");
    content::publish(connect(db).get(), checked(text), "site.yaml", {});
    const std::string project_ids =
        "SELECT t.title AS k, p.id FROM project p JOIN project_text t ON t.project_id = p.id AND t.lang_id = "
        "(SELECT id FROM languages WHERE url_name = 'en')";
    const std::string skill_ids = "SELECT skill AS k, id FROM skills";
    const auto projects = ids_by(db, project_ids);
    auto skills = ids_by(db, skill_ids);
    const auto listed = [&] { return rows_by_id(test::Harness(db).call(handlers::projects, 1)); };
    const auto tags = [&](const std::string& id) {
      auto rows = rows_by_id(test::Harness(db).call(handlers::tags, std::stoi(id)));
      std::vector<std::string> sorted;
      for (auto& [_, r] : rows) sorted.push_back(r);
      std::sort(sorted.begin(), sorted.end());
      return sorted;
    };
    const auto listed_before = listed();
    std::map<std::string, std::vector<std::string>> tags_before;
    for (const auto& [title, id] : projects) tags_before[title] = tags(id);

    content::Site site = checked(text);
    content::Project added;
    added.texts.push_back({"en", {.title = "Brand new", .description = {}, .short_description = {}}, {}});
    added.tags.push_back({"C++", {}});
    site.projects.insert(site.projects.begin(), added);
    auto& web = site.categories.back().skills;
    ASSERT_EQ(web.back().fields.skill, "jQuery");  // tagged on no project
    web.pop_back();
    const auto report = content::publish(connect(db).get(), site, "site.yaml", {});
    EXPECT_EQ(report.refused, "");

    auto projects_after = ids_by(db, project_ids), skills_after = ids_by(db, skill_ids);
    ASSERT_EQ(projects_after.count("Brand new"), 1u);
    const std::string new_id = projects_after["Brand new"];
    projects_after.erase("Brand new");
    skills.erase("jQuery");
    EXPECT_EQ(projects_after, projects);
    EXPECT_EQ(skills_after, skills);
    for (const auto& [title, id] : projects) EXPECT_EQ(tags(id), tags_before[title]) << title;
    auto listed_after = listed();
    EXPECT_EQ(listed_after.erase(std::stoll(new_id)), 1u);
    EXPECT_EQ(listed_after, listed_before);
    // A new id, above every published one, and said so.
    EXPECT_EQ(new_id, "7");
    ASSERT_EQ(report.new_ids.size(), 1u);
    EXPECT_EQ(report.new_ids[0].path, "projects[0]");
    EXPECT_EQ(report.new_ids[0].id, 7);

    // One project goes and another comes: the newcomer does not take the id that went.
    const std::string gone = projects.at("Terminal Tetris");
    const auto tetris = std::find_if(
        site.projects.begin(), site.projects.end(),
        [](const content::Project& p) { return p.texts.front().fields.title == "Terminal Tetris"; });
    ASSERT_NE(tetris, site.projects.end());
    site.projects.erase(tetris);
    added.texts.front().fields.title = "Newer still";
    site.projects.push_back(added);
    const auto swapped = content::publish(connect(db).get(), site, "site.yaml", {});
    EXPECT_EQ(swapped.refused, "");
    const auto now = ids_by(db, project_ids);
    EXPECT_EQ(now.count("Terminal Tetris"), 0u);
    for (const auto& [title, id] : now) EXPECT_NE(id, gone) << title;
    EXPECT_EQ(now.at("Newer still"), "8");
    EXPECT_EQ(now.at("Brand new"), new_id);
  }
}

// The owner's words for what a publish does, and its refusal to remove much of the site without being told.
// The report names what changes, the first ten of each kind, each by its id and name: the added and changed
// ones as the file has them, in its order, the removed ones as they were published.
TEST(ContentPublish, TheReportNamesTheEntriesItChanges) {
  struct Case {
    std::string_view name;
    void (*edit)(content::Site&);
    std::map<std::string, std::string> named;  // by section: "added: …; changed: …; removed: …"
  };
  const Case cases[] = {
      {"twelve projects added, one without texts",
       [](content::Site& s) {
         s.projects.emplace_back();
         for (int i = 0; i < 11; ++i)
           s.projects.emplace_back().texts.push_back({"fr", {"P" + std::to_string(i), {}, {}}, {}});
       },
       {{"projects",
         "added: 7, 8 \"P0\", 9 \"P1\", 10 \"P2\", 11 \"P3\", 12 \"P4\", 13 \"P5\", 14 \"P6\", 15 "
         "\"P7\", 16 \"P8\"; changed: ; removed: "}}},
      {"one project gone, one retitled, a school's texts edited, a tag added",
       [](content::Site& s) {
         s.projects.erase(s.projects.begin());
         s.projects[2].texts[0].fields.title = "Tides";
         s.projects[2].tags.push_back({"C", {}});
         s.education[0].texts[1].fields.speciality = "Bac";
       },
       {{"education entries", "added: ; changed: 1 \"Lycée Victor-Grignard\"; removed: "},
        {"projects", "added: ; changed: 4 \"Tides\"; removed: 1 \"Terminal Tetris\""},
        {"tags",
         "added: \"C\" on 4 \"Tides\"; changed: ; removed: \"C\" on 1 \"Terminal Tetris\", \"Git\" on 1 "
         "\"Terminal Tetris\""}}},
      {"named by the first language's text, where the entry's own name is empty",
       [](content::Site& s) {
         s.experience[1].fields.enterprise.reset();
         s.languages[1].fields.level = "C2";
         s.categories[3].skills.pop_back();
         s.categories[3].skills.emplace_back().fields.skill = "Go";
       },
       {{"languages", "added: ; changed: 2 \"fr\"; removed: "},
        {"experience entries", "added: ; changed: 2 \"Engineering intern\"; removed: "},
        {"skills", "added: 15 \"Go\"; changed: ; removed: 14 \"jQuery\""}}},
  };
  const auto joined = [](const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestDatabase db("db/schema.sql");
    db.publish();
    content::Site site = checked(demo_text());
    c.edit(site);
    const auto report = content::publish(connect(db).get(), site, "demo.yaml", {.dry_run = true});
    std::map<std::string, std::string> named;
    for (const auto& s : report.sections)
      if (s.added + s.changed + s.removed > 0)
        named[s.plural] = "added: " + joined(s.added_names) + "; changed: " + joined(s.changed_names) +
                          "; removed: " + joined(s.removed_names);
    EXPECT_EQ(named, c.named);
  }
}

TEST(ContentPublish, RefusesToRemoveMuchOfTheSiteUnlessAllowed) {
  struct Case {
    std::string_view name;
    void (*edit)(content::Site&);
    std::string_view refused;  // a part of the refusal; empty: published
  };
  const Case cases[] = {
      {"every project gone", [](content::Site& s) { s.projects.clear(); },
       "would remove all 6 projects and all 21 tags (39 of the site's 94 rows)"},
      {"the timelines gone", [](content::Site& s) { s.education.clear(), s.experience.clear(); },
       "all 4 education entries and all 4 experience entries (24 of the site's"},
      {"most of every section gone",
       [](content::Site& s) {
         s.projects.resize(1), s.education.resize(1), s.experience.resize(1), s.categories.resize(1);
         s.projects[0].tags = {{"C", {}}};
       },
       "would remove 3 of the 4 education entries, 3 of the 4 experience entries, 5 of the 6 projects, 3 of "
       "the "
       "4 categories, 9 of the 14 skills and 20 of the 21 tags (71 of the site's 94 rows)"},
      {"one project gone, one edited",
       [](content::Site& s) {
         s.projects.erase(s.projects.begin());
         s.projects[0].fields.type_project = "work";
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestDatabase db("db/schema.sql");
    db.publish();
    const std::string before = exported(db);
    content::Site site = checked(demo_text());
    c.edit(site);
    if (c.refused.empty()) {
      const auto done = content::publish(connect(db).get(), site, "site.yaml", {});
      EXPECT_EQ(done.refused, "");
      std::map<std::string, std::array<long, 3>> seen;
      for (const auto& s : done.sections) seen[s.plural] = {s.added, s.changed, s.removed};
      EXPECT_EQ(seen["projects"], (std::array<long, 3>{0, 1, 1}));
      EXPECT_EQ(seen["tags"], (std::array<long, 3>{0, 0, 2}));
      EXPECT_EQ(seen["skills"], (std::array<long, 3>{0, 0, 0}));
      continue;
    }
    for (const bool dry_run : {true, false}) {
      const auto report = content::publish(connect(db).get(), site, "site.yaml", {.dry_run = dry_run});
      EXPECT_EQ(exported(db), before);
      EXPECT_NE(report.refused.find(c.refused), std::string::npos) << report.refused;
      EXPECT_NE(report.refused.find("--allow-removals"), std::string::npos) << report.refused;
    }
    EXPECT_EQ(content::publish(connect(db).get(), site, "site.yaml", {.allow_removals = true}).refused, "");
    EXPECT_EQ(exported(db), content::write_site(site, {.ids = true, .header = {}}));
  }
}

// The tool as the owner runs it: what it says, on which stream, and its exit status.
TEST(ContentPublish, TheToolSaysWhatChangesAndWhyItRefuses) {
  test::TestDatabase db("db/schema.sql");
  db.publish();
  const std::string before = exported(db);
  // A file cut short before its projects, as a failed copy leaves it.
  std::string cut = demo_text();
  cut.resize(cut.find("\nprojects:\n") + 1);
  const std::string file = ::testing::TempDir() + "cut-" + std::to_string(getpid()) + ".yaml";
  std::ofstream(file) << cut;
  const auto run = [&](const std::string& options, int* status) {
    return test::shell("DATABASE_URL='" + db.url() + "' '" VITAE_CONTENT_BINARY "' publish " + options +
                           " '" + file + "' 2>&1",
                       status);
  };
  int status = 0;
  for (const std::string options : {"--dry-run", ""}) {
    const std::string out = run(options, &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(
        out.find(
            ":\n  6 projects removed\n    removed: 1 \"Terminal Tetris\", 2 \"MiniC compiler\", 3 "
            "\"Raft key-value store\", 4 \"Tide tables\", 5 \"Digital herbarium\", 6 \"This résumé\"\n"
            "  4 categories removed\n    removed: 1 \"languages\", 2 \"databases\", 3 \"tools\", 4 \"web\"\n"
            "  14 skills removed\n    removed: 1 \"C++\", 2 \"C\", 3 \"Python\", 4 \"Rust\", 5 \"PHP\", 6 "
            "\"PostgreSQL\", 7 \"SQLite\", 8 \"CMake\", 9 \"Git\", 10 \"Docker\" and 4 more\n"
            "  21 tags removed\n    removed: \"C\" on 1 \"Terminal Tetris\", "),
        std::string::npos)
        << out;
    EXPECT_NE(out.find(" and 11 more\n"), std::string::npos) << out;
    EXPECT_NE(
        out.find("would remove all 6 projects, all 4 categories, all 14 skills and all 21 tags (65 of the "
                 "site's 94 rows). If that is what you want, publish it with --allow-removals"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("publish it with --allow-removals"), std::string::npos) << out;
    EXPECT_EQ(exported(db), before);
  }
  const std::string out = run("--allow-removals", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(
      out.find("published " + file + "; changed:\n  6 projects removed\n    removed: 1 \"Terminal Tetris\""),
      std::string::npos)
      << out;
  std::remove(file.c_str());
}

// Interrupted while it waits behind another publish, the tool cancels its statement: its backend is gone at
// once and holds nothing. Without an interruption it gives up after its lock timeout.
TEST(ContentPublish, AnInterruptedOrTimedOutWaitLeavesNothingBehind) {
  struct Case {
    std::string_view name;
    int signal;  // 0: none, wait for a timeout
    std::string lock_timeout, timeout;
    std::string_view said;
  };
  const Case cases[] = {
      {"SIGINT", SIGINT, "60s", "5min",
       "vitae-content: interrupted (Interrupt); the publish was cancelled, nothing published"},
      {"SIGTERM", SIGTERM, "60s", "5min",
       "vitae-content: interrupted (Terminated); the publish was cancelled, nothing published"},
      {"lock timeout", 0, "2s", "5min",
       "another publish has held the publish lock for 2s (VITAE_PUBLISH_LOCK_TIMEOUT)"},
      {"statement timeout", 0, "60s", "2s",
       "statement timeout; VITAE_PUBLISH_TIMEOUT (2s) bounds each statement: raise it to go on"},
      // Killed outright, it says nothing; the server notices the closed connection while the statement waits.
      {"SIGKILL", SIGKILL, "60s", "5min", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestDatabase db("db/schema.sql");
    const auto holder = connect(db);
    PQclear(PQexec(holder.get(), "BEGIN; SELECT pg_advisory_xact_lock(8531286366325945701)"));
    test::Process tool(
        {.argv = {VITAE_CONTENT_BINARY, "publish", std::string(VITAE_SOURCE_DIR) + "/content/demo.yaml"},
         .env = test::minimal_env({{"DATABASE_URL", db.url() + "?application_name=publisher"},
                                   {"VITAE_PUBLISH_LOCK_TIMEOUT", c.lock_timeout},
                                   {"VITAE_PUBLISH_TIMEOUT", c.timeout}}),
         .cwd = {}});
    const std::string waiting = "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'publisher'";
    bool waits = false;
    for (int i = 0; i < 200 && !waits; ++i) {
      waits = db.scalar(waiting + " AND wait_event = 'advisory'") == "1";
      if (!waits) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(waits) << tool.err();
    if (c.signal) tool.kill(c.signal);
    EXPECT_EQ(tool.wait(std::chrono::seconds(10)), c.signal == SIGKILL ? 128 + SIGKILL : 1);
    EXPECT_NE(tool.err().find(c.said), std::string::npos) << tool.err();
    bool gone = false;
    for (int i = 0; i < 250 && !gone; ++i) {
      gone = db.scalar(waiting) == "0";
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
    PQclear(PQexec(holder.get(), "COMMIT"));
    EXPECT_EQ(db.scalar("SELECT pg_try_advisory_lock(8531286366325945701)"), "t");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM languages"), "0");
  }
}

// A server that does not wait for the disk by default still commits a publish durably.
TEST(ContentPublish, CommitsDurablyWhateverTheServersDefault) {
  test::TestDatabase db("db/schema.sql");
  db.exec("ALTER DATABASE " + db.name() +
          " SET synchronous_commit = off;"
          "CREATE TABLE seen (setting text);"
          "CREATE FUNCTION note() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
          "INSERT INTO seen VALUES (current_setting('synchronous_commit')); RETURN NULL; END $$;"
          "CREATE TRIGGER noted AFTER INSERT ON languages FOR EACH STATEMENT EXECUTE FUNCTION note()");
  EXPECT_EQ(db.scalar("SHOW synchronous_commit"), "off");
  content::publish(connect(db).get(), checked(demo_text()), "demo.yaml", {});
  EXPECT_EQ(db.scalar("SELECT string_agg(setting, ' ') FROM seen"), "on");
}

// export keeps the old file whole and leaves nothing beside it on any failure, and says why with the error
// of the call that failed.
TEST(ContentExport, AFailedExportSaysWhyAndLeavesNothingBehind) {
  test::TestDatabase db("db/schema.sql");
  db.publish();
  const std::string dir = ::testing::TempDir() + "export-" + std::to_string(getpid());
  test::shell("rm -rf '" + dir + "' && mkdir -p '" + dir + "/a-directory' '" + dir +
              "/read-only' && echo old > '" + dir + "/old.yaml' && echo x > '" + dir +
              "/a-file' && chmod 555 '" + dir + "/read-only'");
  // Root writes anywhere: the directory that cannot be written is tried as nobody.
  const std::string as_owner =
      getuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups env " : "";
  struct Case {
    std::string_view name;
    std::string target;  // "" for standard output
    std::string shell_before;
    std::string said;
  };
  const Case cases[] = {
      {"FILE a directory", dir + "/a-directory", "", dir + "/a-directory: Is a directory"},
      {"FILE in a file", dir + "/a-file/site.yaml", "",
       "cannot write into the directory " + dir + "/a-file: Not a directory"},
      {"FILE in no directory", dir + "/none/site.yaml", "",
       "cannot write into the directory " + dir + "/none: No such file or directory"},
      {"FILE in a directory that cannot be written", dir + "/read-only/site.yaml", as_owner,
       "cannot write into the directory " + dir +
           "/read-only: Permission denied (export writes site.yaml.partial there, then renames it "
           "site.yaml)"},
      {"FILE larger than may be written", dir + "/old.yaml", "ulimit -f 1; trap '' XFSZ; ",
       dir + "/old.yaml.partial: File too large"},
      {"standard output on a full disk", "", "", "vitae-content: standard output: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    const std::string out =
        test::shell(c.shell_before + "DATABASE_URL='" + db.url() + "' '" VITAE_CONTENT_BINARY "' export " +
                        (c.target.empty() ? "2>&1 >/dev/full" : "'" + c.target + "' 2>&1"),
                    &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_EQ(test::shell("cd '" + dir + "' && find . -name '*.partial'"), "");
    EXPECT_EQ(test::file_text(dir + "/old.yaml"), "old\n");
  }
  test::shell("chmod 755 '" + dir + "/read-only' && rm -rf '" + dir + "'");
}

}  // namespace
