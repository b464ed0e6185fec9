#include "content/reconvert.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "content/check.hpp"
#include "content/jsonresume.hpp"
#include "content/read.hpp"
#include "content/write.hpp"

namespace {

content::Site site_of(const std::string& yaml) {
  content::ReadResult r = content::read_site(yaml);
  EXPECT_TRUE(r.readable);
  for (const auto& p : r.problems)
    if (!p.message.starts_with("to fill in: ")) ADD_FAILURE() << p.path << ": " << p.message;
  return std::move(r.site);
}

std::string resume(const std::string& projects) {
  return R"({"basics": {"name": "Ana Lima", "label": "Engineer"},
             "skills": [{"name": "Languages", "keywords": ["Go", "C++"]}],
             "projects": [)" +
         projects + "]}";
}

const std::string k_tides =
    R"({"name": "Tides", "endDate": "2020-06", "keywords": ["Go"], "url": "https://tides.example"})";
const std::string k_kiln = R"({"name": "Kiln", "endDate": "2021-01", "keywords": ["C++"]})";
const std::string k_loom = R"({"name": "Loom", "endDate": "2022-03"})";

const content::Project* project(const content::Site& site, const std::string& title) {
  for (const auto& p : site.projects)
    if (!p.texts.empty() && p.texts.front().fields.title == title) return &p;
  return nullptr;
}

std::vector<std::string> tags(const content::Project& p) {
  std::vector<std::string> out;
  for (const auto& t : p.tags) out.push_back(t.skill);
  return out;
}

// The owner's round: convert, edit the site file by hand, add a project at the top of the résumé, convert
// again over the edited file.
TEST(Reconvert, AProjectInsertedAtTheTopMovesNoIdAndKeepsTheHandEdits) {
  const content::Site first =
      content::from_jsonresume({{"en", "en.json", resume(k_tides + "," + k_kiln + "," + k_loom)}}).site;
  std::string file = content::write_site(first);
  // By hand: a picture and a tag for Kiln, a tag for Loom, a colour for Go, the level to fill in.
  const auto edit = [&](const std::string& from, const std::string& to) {
    const auto at = file.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    file.replace(at, from.size(), to);
  };
  edit("    tags: [C++]\n", "    picture_name: projects/kiln.webp\n    tags: [C++, Go]\n");
  edit("        title: Loom\n", "        title: Loom\n    tags: [C++]\n");
  edit("      - id: 1\n        skill: Go\n",
       "      - id: 1\n        skill: Go\n        color: \"#00ADD8\"\n");
  edit("\"TODO: your level in English\"", "Native");
  const content::Site edited = site_of(file);
  ASSERT_TRUE(content::check(edited).empty());

  const std::string k_harbour = R"({"name": "Harbour", "endDate": "2023-05", "keywords": ["Rust", "Go"]})";
  const content::Site again =
      content::from_jsonresume(
          {{"en", "en.json", resume(k_harbour + "," + k_tides + "," + k_kiln + "," + k_loom)}})
          .site;
  const content::Reconversion r = content::reconvert(edited, again);
  const content::Site& site = r.site;
  EXPECT_TRUE(content::check(site).empty());

  struct Case {
    std::string title;
    int id;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"Harbour", 4, {"Rust", "Go"}},  // new: past the largest id
      {"Tides", 1, {"Go"}},
      {"Kiln", 2, {"C++", "Go"}},  // the tag added by hand stays
      {"Loom", 3, {"C++"}},
  };
  ASSERT_EQ(site.projects.size(), 4u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.title);
    const content::Project* p = project(site, c.title);
    ASSERT_TRUE(p);
    EXPECT_EQ(p, &site.projects[i]);  // in the résumé's order
    EXPECT_EQ(p->id, c.id);
    EXPECT_EQ(tags(*p), c.tags);
  }
  EXPECT_EQ(project(site, "Kiln")->fields.picture_name, "projects/kiln.webp");
  EXPECT_EQ(site.categories.at(0).skills.at(0).fields.color, "#00ADD8");
  EXPECT_EQ(site.languages.at(0).fields.level, "Native");
  // Rust is a skill of no category, with an id past every skill's.
  ASSERT_EQ(site.skills.size(), 1u);
  EXPECT_EQ(site.skills[0].fields.skill, "Rust");
  EXPECT_EQ(site.skills[0].id, 3);

  // Nothing the résumé sets was edited by hand; the new entries are said, and nothing is gone.
  EXPECT_TRUE(r.replaced.empty()) << r.replaced.front().path;
  EXPECT_TRUE(r.gone.empty()) << r.gone.front().path;
  std::vector<std::string> added;
  for (const auto& a : r.added) added.push_back(a.path + " " + std::to_string(a.id) + " " + a.name);
  EXPECT_EQ(added, (std::vector<std::string>{"projects[0] 4 Harbour", "skills[0] 3 Rust"}));

  // Converted again from the same résumé, the file is the same.
  EXPECT_EQ(content::write_site(content::reconvert(site, again).site), content::write_site(site));
}

// A site of one entry per section, twice over where two could be taken for each other. The converted
// site is the same with its entries in reverse order and ids that are positions, and one edit.
const std::string k_site = R"(languages:
  - {id: 1, url_name: en, lang: English, icon_alpha: gb, level: Native}
  - {id: 2, url_name: tlh, lang: Klingon, icon_alpha: xx, level: Beginner}
profile:
  full_name: Ana Lima
  texts: {en: {title: Engineer}}
education:
  - {id: 11, school: Ghent University, start_year: 2010-09-01, texts: {en: {speciality: Master}}}
  - {id: 12, school: Ghent University, start_year: 2008-09-01, texts: {en: {speciality: Bachelor}}}
experience:
  - {id: 21, enterprise: Harbour Metrics, start_year: 2019-03-01, texts: {en: {job_position: SRE}}}
  - {id: 22, enterprise: Harbour Metrics, start_year: 2016-01-01, texts: {en: {job_position: Intern}}}
projects:
  - {id: 31, date_done: 2020-06-30, app_link: "https://tides.example", texts: {en: {title: Tides}}}
  - {id: 32, date_done: 2019-01-01, texts: {en: {title: Tides}}}
  - {id: 33, date_done: 2021-01-01, texts: {en: {title: Kiln}}, tags: [Go]}
categories:
  - id: 41
    name: languages
    texts: {en: {name: Languages}}
    skills:
      - {id: 51, skill: Go}
      - {id: 52, skill: C++}
)";

void reverse_and_renumber(content::Site& s) {
  const auto each = [](auto& list) {
    std::reverse(list.begin(), list.end());
    for (std::size_t i = 0; i < list.size(); ++i) list[i].id = static_cast<std::int32_t>(i + 1);
  };
  each(s.education);
  each(s.experience);
  each(s.projects);
  each(s.categories);
  for (auto& c : s.categories) each(c.skills);
}

TEST(Reconvert, EntriesAreMatchedByContentNeverByPosition) {
  const content::Site current = site_of(k_site);
  struct Case {
    std::string what;
    std::function<void(content::Site&)> edit;
    std::function<std::int32_t(const content::Site&)> id;  // of the entry edited, in the result
    std::int32_t expected;
    std::size_t gone;  // entries of the file that no converted one matched (each then new)
  };
  const auto title = [](content::Project& p) -> content::Text& { return p.texts.at(0).fields.title; };
  const auto project_by_date = [](const std::string& day) {
    return [day](const content::Site& s) {
      for (const auto& p : s.projects)
        if (p.fields.date_done && content::day_text(*p.fields.date_done) == day) return p.id;
      return -1;
    };
  };
  const auto first_experience = [](const content::Site& s) {
    for (const auto& e : s.experience)
      if (e.texts.at(0).fields.job_position == "SRE") return e.id;
    return -1;
  };
  const auto master = [](const content::Site& s) {
    for (const auto& e : s.education)
      if (e.texts.at(0).fields.speciality == "Master") return e.id;
    return -1;
  };
  const auto day = [](const char* text) {
    std::string why;
    return content::parse_day(text, why);
  };
  const auto by_start = [](const char* start) {
    return [start](const content::Site& s) {
      for (const auto& e : s.education)
        if (content::day_text(*e.fields.start_year) == start) return e.id;
      return -1;
    };
  };
  const Case cases[] = {
      {"nothing edited: two projects of one title, told apart by their dates", [](content::Site&) {},
       project_by_date("2019-01-01"), 32, 0},
      {"a project's title edited, its link the same",
       [&](content::Site& s) { title(s.projects[2]) = "Tides 2"; }, project_by_date("2020-06-30"), 31, 0},
      {"a project's date edited, its title alone among those left",
       [&](content::Site& s) { s.projects[0].fields.date_done = day("2021-02-01"); },
       project_by_date("2021-02-01"), 33, 0},
      {"a project's title and date edited, without a link: another project, past the largest id",
       [&](content::Site& s) {
         title(s.projects[0]) = "Kiln II";
         s.projects[0].fields.date_done = day("2021-02-01");
       },
       project_by_date("2021-02-01"), 34, 1},
      {"a title the same but for letter case and spaces",
       [&](content::Site& s) { title(s.projects[0]) = "  kiln "; }, project_by_date("2021-01-01"), 33, 0},
      {"a job's position edited: the same employer and start",
       [](content::Site& s) { s.experience[1].texts[0].fields.job_position = "Lead SRE"; },
       [](const content::Site& s) {
         for (const auto& e : s.experience)
           if (e.texts.at(0).fields.job_position == "Lead SRE") return e.id;
         return -1;
       },
       21, 0},
      {"a job's start corrected: the same employer and position",
       [&](content::Site& s) { s.experience[1].fields.start_year = day("2019-04-01"); }, first_experience, 21,
       0},
      {"a school renamed: the same start and speciality",
       [](content::Site& s) { s.education[1].fields.school = "Universiteit Gent"; }, master, 11, 0},
      {"a school's start and speciality edited: the one entry of that school left",
       [&](content::Site& s) {
         s.education[0].fields.start_year = day("2009-09-01");
         s.education[0].texts[0].fields.speciality = "BSc";
       },
       by_start("2009-09-01"), 12, 0},
      {"both entries of a school edited so: either could be either, so both are new",
       [&](content::Site& s) {
         s.education[0].fields.start_year = day("2009-09-01");
         s.education[0].texts[0].fields.speciality = "BSc";
         s.education[1].fields.start_year = day("2011-09-01");
         s.education[1].texts[0].fields.speciality = "MSc";
       },
       by_start("2011-09-01"), 14, 2},
      {"a category named in another case",
       [](content::Site& s) { s.categories[0].fields.name = "Languages"; },
       [](const content::Site& s) { return s.categories.at(0).id; }, 41, 0},
      {"a category renamed in every language, with the same skills",
       [](content::Site& s) {
         s.categories[0].fields.name = "Programming";
         s.categories[0].texts[0].fields.name = "Programming";
       },
       [](const content::Site& s) { return s.categories.at(0).id; }, 41, 0},
      {"a spoken language whose url_name is still to fill in: by its name",
       [](content::Site& s) { s.languages[1].fields.url_name = "TODO: the url_name of Klingon"; },
       [](const content::Site& s) {
         for (const auto& l : s.languages)
           if (l.fields.lang == "Klingon") return l.id;
         return -1;
       },
       2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    content::Site converted = current;
    reverse_and_renumber(converted);
    c.edit(converted);
    const content::Reconversion r = content::reconvert(current, converted);
    EXPECT_EQ(c.id(r.site), c.expected);
    EXPECT_EQ(r.gone.size(), c.gone);
    EXPECT_EQ(r.added.size(), c.gone);
    EXPECT_TRUE(content::check(r.site).empty());
  }
}

// What the résumé sets replaces the file's value, and is named; what it leaves out, leaves to fill in or
// only guesses stays as the file has it.
TEST(Reconvert, TheResumesValuesWinAndAreNamedTheFilesOthersStay) {
  content::Site current = site_of(k_site + R"(      - {id: 53, skill: Rust, is_shown: false}
)");
  current.projects[2].tags.push_back({"Rust", {}});  // by hand
  content::Site converted = site_of(k_site + R"(      - {id: 53, skill: rust}
)");
  converted.projects[0].texts[0].fields.title = "Tides at sea";             // set: replaced
  converted.profile->fields.full_name.reset();                              // not set: kept
  converted.experience[0].fields.enterprise = "TODO: the employer's name";  // to fill in: kept
  converted.languages[0].fields.icon_alpha = "us";                          // a guess: kept
  converted.languages[0].fields.level = "Fluent";                           // set: replaced
  converted.categories[0].fields.name = "Languages";                        // its own name: kept
  const content::Reconversion r = content::reconvert(current, converted);
  const content::Site& s = r.site;

  EXPECT_EQ(s.projects[0].texts[0].fields.title, "Tides at sea");
  EXPECT_EQ(s.profile->fields.full_name, "Ana Lima");
  EXPECT_EQ(s.experience[0].fields.enterprise, "Harbour Metrics");
  EXPECT_EQ(s.languages[0].fields.icon_alpha, "gb");
  EXPECT_EQ(s.languages[0].fields.level, "Fluent");
  EXPECT_EQ(s.categories[0].fields.name, "languages");
  // A skill named in another case takes the résumé's name, and the tags follow; is_shown is the file's.
  const content::Skill& rust = s.categories[0].skills.at(2);
  EXPECT_EQ(rust.fields.skill, "rust");
  EXPECT_EQ(rust.fields.is_shown, false);
  EXPECT_EQ(rust.id, 53);
  EXPECT_EQ(tags(s.projects[2]), (std::vector<std::string>{"Go", "rust"}));
  EXPECT_TRUE(content::check(s).empty());

  std::vector<std::string> replaced;
  for (const auto& c : r.replaced) replaced.push_back(c.path + " was " + c.was);
  EXPECT_EQ(replaced, (std::vector<std::string>{"projects[0].texts.en.title was Tides",
                                                "categories[0].skills[2].skill was Rust",
                                                "languages[0].level was Native"}));
  EXPECT_EQ(r.replaced[0].at.line, 14);  // where its texts stand in the file
}

TEST(Reconvert, WhatTheResumeNoLongerHoldsStaysInPlaceOrIsPrunedUnlessUsed) {
  content::Site current = site_of(k_site + R"(skills:
  - {id: 54, skill: Zig}
  - {id: 55, skill: Forth}
)");
  content::Project& loom = current.projects.emplace_back();
  loom.id = 34;
  loom.texts.emplace_back().url_name = "en";
  loom.texts.back().fields.title = "Loom";
  content::Site converted = current;
  converted.projects.erase(converted.projects.begin() + 2);  // Kiln, which tags Go, between two that stay
  converted.projects.erase(converted.projects.begin());      // the Tides of 2020
  converted.categories.clear();                              // Go is tagged by Kiln alone
  converted.skills.clear();
  converted.languages.pop_back();  // Klingon
  converted.education.pop_back();

  struct Case {
    bool prune;
    std::vector<std::int32_t> projects;  // the ids, in order
    std::vector<std::string> gone;       // path, id, kept, why
    std::size_t languages, categories, skills;
  };
  const Case cases[] = {
      {false,
       {31, 32, 33, 34},
       {"education[1] 12 kept ", "projects[0] 31 kept ", "projects[2] 33 kept ",
        "categories[0].skills[0] 51 kept ", "categories[0].skills[1] 52 kept ", "categories[0] 41 kept ",
        "skills[0] 54 kept ", "skills[1] 55 kept ", "languages[1] 2 kept "},
       2,
       1,
       2},
      {true,
       {32, 34},
       {"education[1] 12 left out ", "projects[0] 31 left out ", "projects[2] 33 left out ",
        "categories[0].skills[0] 51 left out ", "categories[0].skills[1] 52 left out ",
        "categories[0] 41 left out ", "skills[0] 54 left out ", "skills[1] 55 left out ",
        "languages[1] 2 left out "},
       1,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prune ? "--prune" : "kept");
    const content::Reconversion r = content::reconvert(current, converted, {.prune = c.prune});
    std::vector<std::int32_t> ids;
    std::vector<std::string> gone;
    for (const auto& p : r.site.projects) ids.push_back(p.id);
    for (const auto& g : r.gone)
      gone.push_back(g.path + " " + std::to_string(g.id) + (g.kept ? " kept " : " left out ") + g.still_used);
    EXPECT_EQ(ids, c.projects);
    EXPECT_EQ(gone, c.gone);
    EXPECT_EQ(r.site.languages.size(), c.languages);
    EXPECT_EQ(r.site.categories.size(), c.categories);
    EXPECT_EQ(r.site.skills.size(), c.skills);
    EXPECT_TRUE(content::check(r.site).empty());
  }
}

// --prune leaves in what the rest still uses: a language texts are written in, a skill a kept tag names,
// the category that holds it.
TEST(Reconvert, PruneKeepsWhatTheRestStillUses) {
  const content::Site current = site_of(k_site);
  content::Site converted = current;
  converted.languages.pop_back();  // Klingon, which Kiln has texts in
  // The group is gone from the résumé, and Go is only a project's keyword now; C++, which a tag names, is
  // gone.
  converted.categories.clear();
  converted.skills.push_back(current.categories[0].skills[0]);
  content::Site with_texts = current;
  with_texts.projects[2].texts.push_back({"tlh", {}, {}});
  with_texts.projects[2].tags.push_back({"C++", {}});
  const content::Reconversion r = content::reconvert(with_texts, converted, {.prune = true});
  std::vector<std::string> gone;
  for (const auto& g : r.gone) gone.push_back(g.path + (g.kept ? " kept, as " : " left out ") + g.still_used);
  EXPECT_EQ(gone, (std::vector<std::string>{"categories[0].skills[1] kept, as a tag names it",
                                            "categories[0] kept, as it holds Go, which stays",
                                            "languages[1] kept, as texts are written in it"}));
  ASSERT_EQ(r.site.categories.size(), 1u);
  EXPECT_EQ(r.site.categories[0].skills.size(), 2u);  // Go where the file had it, and C++
  EXPECT_TRUE(r.site.skills.empty());
  EXPECT_TRUE(content::check(r.site).empty());
}

// Of two skills alike but for letter case, the one written as the résumé writes it is the résumé's: taking
// the other would rename it into a name given twice.
TEST(Reconvert, ASkillIsTheOneOfTheSameNameBeforeOneAlikeButForCase) {
  const content::Site current = site_of(k_site + R"(skills:
  - {id: 54, skill: go}
)");
  content::Site converted = current;
  converted.categories[0].skills.erase(converted.categories[0].skills.begin());  // Go
  const content::Reconversion r = content::reconvert(current, converted);
  ASSERT_EQ(r.gone.size(), 1u);
  EXPECT_EQ(r.gone[0].id, 51);
  EXPECT_TRUE(r.replaced.empty()) << r.replaced.front().path;
  EXPECT_TRUE(content::check(r.site).empty());
}

TEST(Reconvert, EveryEntryOfTheFileNeedsItsId) {
  const content::Site site = site_of(R"(languages:
  - {url_name: en, lang: English, icon_alpha: gb, level: Native}
profile: {texts: {en: {title: Engineer}}}
projects:
  - {id: 7, texts: {en: {title: Tides}}}
  - {texts: {en: {title: Kiln}}}
skills:
  - {skill: Go}
)");
  std::vector<std::string> paths;
  for (const auto& p : content::without_ids(site)) paths.push_back(p.path + ":" + std::to_string(p.at.line));
  EXPECT_EQ(paths, (std::vector<std::string>{"languages[0]:2", "projects[1]:6", "skills[0]:8"}));
}

}  // namespace
