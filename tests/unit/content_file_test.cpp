#include <gtest/gtest.h>

#include <string>

#include "content/check.hpp"
#include "content/day.hpp"
#include "content/read.hpp"
#include "content/write.hpp"
#include "support/process.hpp"

namespace {

// What `vitae-content check` prints for this text: every problem of the reader and of the checks.
std::string problems_of(std::string_view text) {
  return content::format_problems("s.yaml", content::read_and_check(text).problems);
}

constexpr std::string_view k_languages = R"(languages:
  - url_name: en
    lang: English
    icon_alpha: gb
    level: Native
)";

TEST(SiteDay, FormsOfTheFileAndOfTheDatabase) {
  struct Case {
    std::string_view text;
    std::string_view file;  // day_text, or "!" and the reason when refused
    std::string_view pg;
  };
  const Case cases[] = {
      {"2016-04-04", "2016-04-04", "2016-04-04"},
      {"2019-03", "2019-03-01", "2019-03-01"},
      {"2010", "2010-01-01", "2010-01-01"},
      {"0000-01-01", "0000-01-01", "0001-01-01 BC"},
      {"-0001-12-31", "-0001-12-31", "0002-12-31 BC"},
      {"+10000-01-01", "+10000-01-01", "10000-01-01"},
      {"-4713-11-24", "-4713-11-24", "4714-11-24 BC"},
      {"5874897-12-31", "!not a date", ""},  // more than four digits needs its sign
      {"+5874897-12-31", "+5874897-12-31", "5874897-12-31"},
      {"+5874898-01-01", "!outside the dates", ""},
      {"-4713-11-23", "!outside the dates", ""},
      {"infinity", "infinity", "infinity"},
      {"-infinity", "-infinity", "-infinity"},
      {"2023-02-29", "!no such day", ""},
      {"2024-02-29", "2024-02-29", "2024-02-29"},
      {"1900-02-29", "!no such day", ""},
      {"2016-4-04", "!not a date", ""},
      {"2016-04-04T00:00", "!not a date", ""},
      {"16-04-04", "!not a date", ""},
      {"", "!not a date", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    const auto day = content::parse_day(c.text, why);
    if (c.file.starts_with('!')) {
      EXPECT_FALSE(day);
      EXPECT_TRUE(why.starts_with(c.file.substr(1))) << why;
      continue;
    }
    ASSERT_TRUE(day) << why;
    EXPECT_EQ(content::day_text(*day), c.file);
    EXPECT_EQ(content::day_pg_text(*day), c.pg);
    EXPECT_EQ(content::day_from_pg_text(c.pg), day);
  }
}

TEST(SiteFile, ReportsEveryProblemWhereItStands) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"a clean file", std::string(k_languages) + "projects:\n  - texts:\n      en: {title: A}\n", ""},
      {"a typo, with the key it meant",
       "languages:\n  - url_nam: en\n    lang: English\n    icon_alpha: gb\n    level: Native\n",
       "s.yaml:2:5: languages[0].url_nam: unknown key (did you mean url_name?)\n"
       "s.yaml:2:5: languages[0].url_name: missing: this field is required\n"},
      {"an unknown key far from any", "colour: red\n",
       "s.yaml:1:1: colour: unknown key (known here: languages, profile, education, experience, projects, "
       "categories, skills)\n"},
      {"a required field given as null", "categories:\n  - name:\n",
       "s.yaml:2:5: categories[0].name: required: give a value\n"},
      {"texts for a language the site lacks", std::string(k_languages) + "education:\n  - texts:\n      de: {}\n",
       "s.yaml:8:11: education[0].texts.de: no language has the url_name de\n"},
      {"a tag naming no skill, and one given twice",
       "skills:\n  - skill: Go\nprojects:\n  - tags: [Go, Rust, Go]\n",
       "s.yaml:4:16: projects[0].tags[1]: no skill is named Rust\n"
       "s.yaml:4:22: projects[0].tags[2]: tag given twice\n"},
      {"url_names and skill names twice (an id given beside an entry without one is no clash)",
       std::string(k_languages) + "  - id: 1\n    url_name: en\n    lang: E\n    icon_alpha: gb\n    level: x\n" +
           "categories:\n  - name: a\n    skills:\n      - skill: Go\nskills:\n  - id: 1\n    skill: Go\n",
       "s.yaml:6:5: languages[1].url_name: url_name en is also languages[0]'s\n"
       "s.yaml:16:5: skills[0].skill: skill Go is also categories[0].skills[0]'s\n"},
      {"ids given twice", "education:\n  - id: 1\n  - id: 1\nskills:\n  - {id: 4, skill: a}\n  - {id: 4, skill: b}\n",
       "s.yaml:3:9: education[1].id: id 1 is also education[0]'s\n"
       "s.yaml:6:10: skills[1].id: skill id 4 is also skills[0]'s\n"},
      {"dates", "experience:\n  - start_year: 2023-02-30\n    end_year: soon\n",
       "s.yaml:2:17: experience[0].start_year: no such day in the calendar\n"
       "s.yaml:3:15: experience[0].end_year: not a date: write YYYY-MM-DD (or YYYY-MM, YYYY)\n"},
      {"types", "projects:\n  - id: one\n    tags: Go\n    texts: [en]\nskills:\n  - is_shown: maybe\n",
       "s.yaml:2:9: projects[0].id: expected a whole number from -2147483648 to 2147483647\n"
       "s.yaml:3:11: projects[0].tags: expected a list\n"
       "s.yaml:4:12: projects[0].texts: expected a mapping from each language's url_name to its texts\n"
       "s.yaml:6:15: skills[0].is_shown: expected true or false\n"},
      {"a key given twice", "profile:\n  email: a@example.org\n  email: b@example.org\n",
       "s.yaml:3:3: profile.email: key given twice\n"},
      {"bytes that are not UTF-8, each where it stands",
       std::string(k_languages) + "profile:\n  full_name: Z\xC3\n  email: \xFF\xFEok\n",
       "s.yaml:7:15: profile.full_name: not valid UTF-8\ns.yaml:8:10: profile.email: not valid UTF-8\n"},
      {"NUL in a text", "profile:\n  email: \"a\\0b\"\n",
       "s.yaml:2:10: profile.email: a text cannot hold the character U+0000\n"},
      {"what from-jsonresume could not fill", "categories:\n  - name: \"TODO: the category's name\"\n",
       "s.yaml:2:11: categories[0].name: to fill in: the category's name\n"},
      {"not YAML", "languages: [a\n", "s.yaml:2:1: not valid YAML: end of sequence flow not found\n"},
      {"two documents", "skills: []\n---\nskills: []\n", "s.yaml:3:1: a site file holds one document\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(problems_of(c.text), c.expected);
  }
}

TEST(SiteFile, DefaultsOfAnEntryThatSaysLittle) {
  const auto r = content::read_site(
      "categories:\n  - name: a\n    skills:\n      - skill: Go\n      - {id: 7, skill: C, is_shown: null}\n"
      "skills:\n  - skill: Zig\n    is_shown: false\nprofile:\n");
  ASSERT_TRUE(r.problems.empty()) << content::format_problems("s.yaml", r.problems);
  const auto& in_category = r.site.categories.at(0).skills;
  EXPECT_EQ(in_category.at(0).id, 1);
  EXPECT_EQ(in_category.at(0).fields.is_shown, true);  // the column's default when left out
  EXPECT_EQ(in_category.at(1).id, 7);
  EXPECT_EQ(in_category.at(1).fields.is_shown, std::nullopt);
  EXPECT_EQ(r.site.skills.at(0).id, 3);  // counted after the categories' skills
  EXPECT_EQ(r.site.skills.at(0).fields.is_shown, false);
  EXPECT_TRUE(r.site.profile);  // present, with nothing in it
}

// Entries with nothing to say are written as {}, also as the last skill of a category, where the
// category goes on afterwards: written without ids, the file still reads back as the same site.
TEST(SiteFile, EntriesThatSayNothingReadBackWithoutIds) {
  content::Site site;
  for (std::int32_t id : {1, 2}) site.categories.emplace_back().id = id;
  site.categories[0].skills.emplace_back().id = 1;
  site.skills.emplace_back().id = 2;
  const content::WriteOptions no_ids{.ids = false, .header = {}};
  const std::string written = content::write_site(site, no_ids);
  const auto r = content::read_site(written);
  ASSERT_TRUE(r.problems.empty()) << content::format_problems("w.yaml", r.problems) << written;
  ASSERT_EQ(r.site.categories.size(), 2u);
  EXPECT_EQ(r.site.categories[0].skills.size(), 1u);
  EXPECT_TRUE(r.site.categories[1].skills.empty());
  EXPECT_EQ(r.site.skills.size(), 1u);
  EXPECT_EQ(content::write_site(r.site, no_ids), written);
}

// Texts that YAML would read as something else when written plainly come back as they were.
TEST(SiteFile, WrittenTextsReadBackAsTheyWere) {
  const std::string texts[] = {
      "yes",   "No",          "null",     "~",          "1.5",        "0x1F",      "2016-04-04", "+33 6 00",
      "-x",    "- x",         "a: b",     "a #b",       "#a",         "a:",        "'q'",        "\"q\"",
      " lead", "trail ",      "",         "two\nlines", "tab\there",  "back\\sl",  "é ü 中文",  "\xC2\x85nel",
      "\xE2\x80\xA8ls", "\xEF\xBB\xBF" "bom", "@at", "`tick", "%pct", "&amp", "*star", "!bang", "|pipe", ">gt",
      "[a, b]", "{a}",      "a, b",     "C++",        "HTML & CSS", "\x7F" "del", "\r",       ".inf",
      "gg?",   "a?b",         "a:b",      "a#b",        "x]",         "a'b",       "é]",
  };
  content::Site site;
  site.languages.push_back({1, {"en", "English", "gb", "Native"}, {}, {}});
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    content::Skill& skill = site.skills.emplace_back();
    skill.id = static_cast<std::int32_t>(i + 1);
    skill.fields.skill = texts[i];
    content::Project& p = site.projects.emplace_back();
    p.id = static_cast<std::int32_t>(i + 1);
    p.fields.type_project = texts[i];
    p.texts.push_back({"en", {texts[i], std::nullopt, std::nullopt}, {}});
    p.tags.push_back({texts[i], {}});  // inside [ ], where fewer texts may stand plain
  }
  const std::string written = content::write_site(site);
  const auto r = content::read_site(written);
  ASSERT_TRUE(r.problems.empty()) << content::format_problems("w.yaml", r.problems) << written;
  ASSERT_EQ(r.site.projects.size(), std::size(texts));
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(content::yaml_scalar(texts[i]));
    EXPECT_EQ(r.site.projects[i].fields.type_project, texts[i]);
    EXPECT_EQ(r.site.projects[i].texts.at(0).fields.title, texts[i]);
    EXPECT_EQ(r.site.projects[i].tags.at(0).skill, texts[i]);
  }
  EXPECT_EQ(content::write_site(r.site), written);
}

TEST(SiteFile, TheDemoIsClean) {
  int status = 0;
  const std::string out = test::shell("'" VITAE_CONTENT_BINARY "' check '" VITAE_SOURCE_DIR "/content/demo.yaml'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("no problems; 2 languages, a profile, 4 education entries"), std::string::npos) << out;
}

TEST(SiteFile, TheReadmeExampleIsClean) {
  const std::string readme = test::source_text("README.md");
  const auto start = readme.find("```yaml\n# yaml-language-server");
  ASSERT_NE(start, std::string::npos);
  const auto body = start + 8;
  const std::string example = readme.substr(body, readme.find("```", body) - body);
  const auto r = content::read_and_check(example);
  EXPECT_EQ(content::format_problems("README.md", r.problems), "");
  EXPECT_EQ(content::summary(r.site),
            "2 languages, a profile, 0 education entries, 0 experience entries, 1 project, 1 category, 1 skill, 1 tag");
}

TEST(SiteFile, CheckExitsOneOnAnyProblemAndTwoOnAWrongCommandLine) {
  struct Case {
    std::string args;
    int status;
    std::string_view output;  // a part of standard error and output together
  };
  const Case cases[] = {
      {"check '" VITAE_SOURCE_DIR "/tests/fixtures/jsonresume/en.json'", 1, "en.json:34:3: volunteer: unknown key"},
      {"check /nonexistent/site.yaml", 1, "/nonexistent/site.yaml: No such file or directory"},
      {"check", 2, "check takes one file"},
      {"chek x", 2, "unknown command chek"},
      {"publish --force x", 2, "publish does not know --force"},
      {"from-jsonresume x.json", 2, "--lang URL_NAME FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    int status = 0;
    const std::string out = test::shell("'" VITAE_CONTENT_BINARY "' " + c.args + " 2>&1", &status);
    EXPECT_EQ(status, c.status);
    EXPECT_NE(out.find(c.output), std::string::npos) << out;
  }
}

}  // namespace
