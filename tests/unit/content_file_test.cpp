/*
 * Tests how the YAML text of a site becomes a checked content::Site, and how a Site is written
 * back. Most tests give a text to read_and_check and compare its problems or warnings, printed by
 * format_problems, character for character, so the expected lines and columns depend on the exact
 * layout of each text. Tests of the reader alone call read_site, and round trips pass a Site
 * through write_site. A few run the command itself through test::shell to see its exit status and
 * output. Nothing shared changes between tests: k_languages is constant and problems_of works on
 * its own copy.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "content/address.hpp"
#include "content/check.hpp"
#include "content/day.hpp"
#include "content/load.hpp"
#include "content/markup.hpp"
#include "content/read.hpp"
#include "content/write.hpp"
#include "support/process.hpp"

namespace {

constexpr std::string_view k_languages = R"(languages:
  - url_name: en
    lang: English
    icon_alpha: gb
    level: Native
)";

// What `vitae-content check` prints as problems for this text, once given what every site must declare
// (appended, so that the text's own lines keep their numbers): every problem of the reader and the checks.
std::string problems_of(std::string_view text) {
  std::string site(text);
  // A section counts as present when its key stands at the very beginning of a line; an indented
  // one does not stop the addition. A text that brings its own section must not get a second,
  // which would be reported as a key given twice.
  if (!site.starts_with("languages:") && site.find("\nlanguages:") == std::string::npos) site += k_languages;
  if (!site.starts_with("profile:") && site.find("\nprofile:") == std::string::npos)
    site += "profile:\n  full_name: T\n";
  // Warnings are left out, so a case that expects "" may still have some. The name s.yaml is just
  // a label for the printed lines: the text never goes through a file.
  return content::format_problems("s.yaml", content::read_and_check(site).problems);
}

// An accepted text is parsed, printed in both forms and read back from the database's form; a
// refused one must give no day and the right reason.
TEST(SiteDay, FormsOfTheFileAndOfTheDatabase) {
  struct Case {
    std::string_view text;
    std::string_view file;  // day_text, or "!" and the reason when refused
    std::string_view pg;
  };
  // The file's form has a year 0000, the database's goes from 1 BC straight to 1 AD, so a year y
  // of 0 or less becomes 1 - y BC: 0000 is 1 BC, -0001 is 2 BC, -4713 is 4714 BC. Neighbouring
  // days fix both ends of the range: -4713-11-24 and +5874897-12-31 pass, the day before the one
  // and the day after the other do not. 1900 has no 29 February because a century year is a leap
  // year only when 400 divides it.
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
    // What follows the "!" is compared with the start of the reason, which may go on to say more.
    // A refused text has no day to print, so the rest of the loop is skipped and its empty pg is
    // not used.
    if (c.file.starts_with('!')) {
      EXPECT_FALSE(day);
      EXPECT_TRUE(why.starts_with(c.file.substr(1))) << why;
      continue;
    }
    // ASSERT leaves the test when nothing was parsed, because the lines below dereference the
    // optional.
    ASSERT_TRUE(day) << why;
    EXPECT_EQ(content::day_text(*day), c.file);
    EXPECT_EQ(content::day_pg_text(*day), c.pg);
    // Closes the circle by comparing days, not texts: the BC suffix, the dropped plus sign and
    // both infinities must lead back to the day that the file's form gave.
    EXPECT_EQ(content::day_from_pg_text(c.pg), day);
  }
}

TEST(SiteFile, ReportsEveryProblemWhereItStands) {
  struct Case {
    std::string_view name;
    // Owned strings, not views: several cases join k_languages with more text, and a view of such
    // a temporary would dangle as soon as the array was initialized.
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
      {"texts for a language the site lacks",
       std::string(k_languages) + "education:\n  - texts:\n      de: {}\n",
       "s.yaml:8:7: education[0].texts.de: no language has the url_name de\n"},
      {"texts for a language the site lacks, on lines of their own: at the language's key",
       "education:\n  - texts:\n      de:\n        speciality: x\n  - texts:\n      nl:\n",
       "s.yaml:3:7: education[0].texts.de: no language has the url_name de\n"
       "s.yaml:6:7: education[1].texts.nl: no language has the url_name nl\n"},
      {"a tag naming no skill, and one given twice",
       "skills:\n  - skill: Go\nprojects:\n  - tags: [Go, Rust, Go]\n",
       "s.yaml:4:16: projects[0].tags[1]: no skill is named Rust\n"
       "s.yaml:4:22: projects[0].tags[2]: tag given twice\n"},
      {"tags near a skill's name, as keys near a key",
       "skills:\n  - skill: PostgreSQL\nprojects:\n  - tags: [Postgres, postgresql]\n",
       "s.yaml:4:12: projects[0].tags[0]: no skill is named Postgres (did you mean PostgreSQL?)\n"
       "s.yaml:4:22: projects[0].tags[1]: no skill is named postgresql (did you mean PostgreSQL?)\n"},
      {"url_names and skill names twice (an id given beside an entry without one is no clash)",
       std::string(k_languages) +
           "  - id: 1\n    url_name: en\n    lang: E\n    icon_alpha: gb\n    level: x\n" +
           "categories:\n  - name: a\n    skills:\n      - skill: Go\nskills:\n  - id: 1\n    skill: Go\n",
       "s.yaml:6:5: languages[1].url_name: url_name en is also languages[0]'s\n"
       "s.yaml:16:5: skills[0].skill: skill Go is also categories[0].skills[0]'s\n"},
      {"ids given twice",
       "education:\n  - id: 1\n  - id: 1\nskills:\n  - {id: 4, skill: a}\n  - {id: 4, skill: b}\n",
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
      {"a colour YAML reads as a comment, also where a value is required",
       "skills:\n  - skill: Go\n    color: #E34F26\n    icon: # none yet\ncategories:\n  - name: #1\n",
       "s.yaml:3:12: skills[0].color: YAML reads #E34F26 as a comment, which leaves this empty: write it in "
       "quotes, \"#E34F26\"\n"
       "s.yaml:6:11: categories[0].name: YAML reads #1 as a comment, which leaves this empty: write it in "
       "quotes, \"#1\"\n"},
      {"two documents", "profile:\n" + std::string(k_languages) + "---\nskills: []\n",
       "s.yaml:8:1: a site file holds one document\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole output, so a problem too many, or two in another order, fails a case as
    // surely as a missing one.
    EXPECT_EQ(problems_of(c.text), c.expected);
  }
}

// The parser's complaints, in words for the owner and at the mistake: a bracket never closed is shown where
// it opens, not where the parser gave up.
TEST(SiteFile, SyntaxErrorsSayWhatToDoWhereTheMistakeIs) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view expected;  // where, and the start of the message after "not valid YAML: "
  };
  // An unclosed bracket is shown at the bracket: in `[a, [b, c]` the inner list is closed, so the
  // outer one at column 11 is meant. A bad escape is shown just past itself: in `profile:
  // {full_name: "\q"}` the quote is column 22, the backslash 23 and the q 24, which gives 1:25.
  const Case cases[] = {
      {"a [ never closed", "languages: [a\n", "1:12: this [ is never closed"},
      {"a [ never closed, lines before the parser notices",
       "projects:\n  - tags: [a, [b, c]\n  - tags: [d]\n", "2:11: this [ is never closed"},
      {"a { never closed", "profile: {email: x\nskills: []\n", "1:10: this { is never closed"},
      {"a [ that spans lines and is closed, then one that is not",
       "skills: [\n  a,\n  b]\nprojects:\n  - tags: [x, \"]\"\n", "5:11: this [ is never closed"},
      {"a colour that a comment cut off with its bracket", "skills:\n  - {skill: Go, color: #E34F26}\n",
       "2:5: this { is never closed: end the mapping with }; a # after a space begins a comment"},
      {"a bracket inside a text is text",
       "profile:\n  email: a[b\n  phone_number: 'x: [ y'\n  full_name: a: b\n", "4:15: a \": \" where"},
      {"a tab in the indentation", "profile:\n\temail: x\n", "2:1: a tab in the indentation"},
      // Inside a bracket, what is wrong with the text itself, not the bracket the parser stopped in.
      {"half a surrogate pair", "profile: {full_name: \"\\ud800\"}\n",
       "1:29: this \\u escape names no character"},
      {"an unknown escape inside a bracket", "profile: {full_name: \"\\q\"}\n", "1:25: \\q is no escape"},
      {"a second \": \" on a line", "profile:\n  email: a: b\n", "2:11: a \": \" where no key can begin"},
      {"an indentation that fits nothing", "profile:\n  email: x\n full_name: y\n",
       "3:2: this line's indentation"},
      {"a ] that closes nothing", "skills: ]\n", "1:9: this ] closes nothing"},
      {"an unknown escape", "profile:\n  email: \"a\\qb\"\n", "2:14: \\q is no escape"},
      {"a text beginning with @", "profile: @x\n", "1:10: a text that begins with @ must be in quotes"},
      {"an alias of nothing", "profile:\n  email: *x\n", "2:10: a text that begins with * names an anchor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const content::ReadResult r = content::read_and_check(c.text);
    // Exactly one problem: a text that does not parse is not checked any further, so the languages
    // and the profile that these texts lack are not reported on top.
    ASSERT_EQ(r.problems.size(), 1u) << content::format_problems("s.yaml", r.problems);
    const std::string line = content::format_problems("s.yaml", r.problems);
    // Splits expected at its first ": ", which ends the position. "1:12: this [ is never closed"
    // gives "1:12" and "this [ is never closed", so the printed line must begin "s.yaml:1:12: not
    // valid YAML: this [ is never closed". It has to be the first one, since some messages quote a
    // ": " of their own.
    const std::string expected =
        "s.yaml:" + std::string(c.expected.substr(0, c.expected.find(": "))) +
        ": not valid YAML: " + std::string(c.expected.substr(c.expected.find(": ") + 2));
    EXPECT_TRUE(line.starts_with(expected)) << line;
  }
}

// A file that declares nothing (empty, cut off, or a site's part alone) would empty the site: refused, and
// publish goes through the same check.
TEST(SiteFile, RefusesAFileWithoutLanguagesOrProfile) {
  // No line and column follow the file's name here, because a section that is absent stands
  // nowhere.
  const std::string no_language =
      "s.yaml: languages: the file declares no language: list under `languages:` each one the site is "
      "written in (url_name, lang, icon_alpha, level)\n";
  const std::string no_profile =
      "s.yaml: profile: the file has no profile: add `profile:` with your name and, under `texts:`, its "
      "texts in each language the site is written in\n";
  struct Case {
    std::string_view name;
    std::string text;
    std::string expected;
  };
  // A `profile:` without a value counts as a profile, but `languages: []` declares no language. In
  // the last three cases the text cannot be taken as a site at all, and then the two complaints
  // about absent sections are held back, so that the one real mistake stands alone.
  const Case cases[] = {
      {"an empty file", "", no_language + no_profile},
      {"comments only", "# my site\n\n", no_language + no_profile},
      {"cut off after the languages", std::string(k_languages), no_profile},
      {"an empty list of languages", "languages: []\nprofile:\n  full_name: A\n", no_language},
      {"a profile with nothing in it is one", std::string(k_languages) + "profile:\n", ""},
      {"not YAML: the syntax error alone", "languages: [\n",
       "s.yaml:1:12: not valid YAML: this [ is never closed: end the list with ], or quote a text that "
       "begins with [\n"},
      {"a text, not a mapping: its problem alone", "just some words\n",
       "s.yaml:1:1: expected a mapping of keys\n"},
      {"aliases refused: that alone", "projects: &a [{tags: *a}]\n",
       "s.yaml:1:22: the alias *a (anchored at line 1) stands inside the value it names, which would repeat "
       "without end\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls read_and_check directly, because problems_of would append the very sections whose
    // absence is tested.
    EXPECT_EQ(content::format_problems("s.yaml", content::read_and_check(c.text).problems), c.expected);
  }
}

// A small site in three languages: English whole, French with texts missing, German spoken only; and web
// addresses written without their scheme.
TEST(SiteFile, WarnsAboutSpokenOnlyLanguagesMissingTextsAndHiddenLinks) {
  // The numbers in the comments at the ends of lines are lines of this text, of which k_languages
  // takes 1 to 5. Each language has its own outcome: en is whole and gets no warning, fr has
  // profile texts with a gap, de has none, and it has an empty mapping, which is worded
  // differently from none.
  const std::string text = std::string(k_languages) +
                           "  - {url_name: fr, lang: Français, icon_alpha: fr, level: C1}\n"  // 6
                           "  - {url_name: de, lang: Deutsch, icon_alpha: de, level: A2}\n"   // 7
                           "  - {url_name: it, lang: Italiano, icon_alpha: it, level: A1}\n"  // 8
                           "profile:\n"
                           "  texts:\n"
                           "    en: {title: Dev, description: About}\n"
                           "    fr: {title: Dév}\n"
                           "    it: {}\n"
                           "projects:\n"  // 14
                           "  - texts: {en: {title: A}, fr: {title: A}}\n"
                           "    app_link: tidewatch.example\n"
                           "    report_link: reports/a.pdf\n"
                           "    archive_link: www.example.org/a.tar.gz\n"
                           "  - id: 7\n"  // 19
                           "    texts: {en: {title: B}}\n"
                           "    github_link: https://git.example.org/b\n"
                           "    picture_name: https://x.example/b.png\n"
                           "categories:\n"
                           "  - name: c\n"  // 24
                           "    texts: {en: {name: C}}\n";
  const content::ReadResult r = content::read_and_check(text);
  EXPECT_EQ(content::format_problems("s.yaml", r.problems), "");
  // Entries with missing texts are named by id, not by index: the second project is "projects 7"
  // because it gives that id, and the category without one counts as 1. The first project is not
  // named, as it has a French title. Of the addresses, a host name without a scheme is warned
  // about, with or without www; the path reports/a.pdf and the two full https addresses are not.
  // Link warnings point to the entry, 15:5, not to the link's own line.
  EXPECT_EQ(
      content::format_problems("s.yaml", r.warnings),
      "s.yaml:6:5: languages[1]: warning: language fr: texts missing for the profile's description; "
      "projects 7; categories 1\n"
      "s.yaml:7:5: languages[2]: warning: language de: no profile texts (title, description…); it is "
      "spoken-only and the page will not offer it\n"
      "s.yaml:8:5: languages[3]: warning: language it: its profile texts are all empty (title, "
      "description…); it is spoken-only and the page will not offer it\n"
      "s.yaml:15:5: projects[0].archive_link: warning: no https:// in front: the page would take it for a "
      "file's path, not this address; write https://www.example.org/a.tar.gz\n"
      "s.yaml:15:5: projects[0].app_link: warning: no https:// in front: the page would take it for a file's "
      "path, not this address; write https://tidewatch.example\n");

  // Printed by check, which still passes the file.
  const std::string file = ::testing::TempDir() + "warned-" + std::to_string(::getpid()) + ".yaml";
  // The process id in the name keeps test processes that run at the same time out of each other's
  // file; one left behind under the same name is simply overwritten.
  std::FILE* out = std::fopen(file.c_str(), "w");
  ASSERT_TRUE(out);
  std::fwrite(text.data(), 1, text.size(), out);
  // Closed before the command runs: until then part of the text may still be in the buffer, and
  // check would read a shorter file.
  std::fclose(out);
  int status = 0;
  // The single quotes keep a path with spaces in one argument. With 2>&1 the returned text holds
  // both streams, so the expectations need not know which of them a line was printed on.
  const std::string printed = test::shell("'" VITAE_CONTENT_BINARY "' check '" + file + "' 2>&1", &status);
  // Removed as soon as the command is done, so that a failed expectation below leaves no file
  // behind.
  std::remove(file.c_str());
  // Warnings alone leave the exit status at 0; problems make it 1, as the test of exit statuses
  // further down shows.
  EXPECT_EQ(status, 0);
  // The search begins at ":7:5" because what stands before it is the path of the temporary file,
  // which differs from run to run.
  EXPECT_NE(printed.find(":7:5: languages[2]: warning: language de: no profile texts"), std::string::npos)
      << printed;
  // Four languages, en and the three added here: spoken-only ones count as well.
  EXPECT_NE(printed.find(": no problems; 4 languages, a profile"), std::string::npos) << printed;
}

// The page puts a relative address after its files place: none may climb out of it or name another host,
// however the browser would spell the climb.
TEST(SiteAddress, RelativePathsStayUnderTheFilesPlace) {
  struct Case {
    std::string_view path;
    bool safe;
  };
  // What matters is how a browser resolves the path: it takes a backslash for a slash and %2e for
  // a dot, and it ends the path at ? or #. So "..?x" is refused, its path being "..", while
  // "a.png?v=../.." passes, its dots standing behind the question mark. A segment of one dot is
  // refused too, although it climbs nothing, and so is an empty path.
  const Case cases[] = {
      {"img/me.jpg", true},
      {"me.jpg", true},
      {"reports/2020/a b.pdf", true},
      {"a..b/...png", true},  // dots inside a name, and a segment of three, climb nothing
      {".well/x.png", true},
      {"photos/é.png", true},
      {"a.png?v=../..", true},  // a query is no path
      {"", false},
      {"//evil.example/p.png", false},
      {"/\\evil.example/p.png", false},
      {"\\\\evil.example\\p.png", false},
      {"/img/me.jpg", false},
      {"../../secret.png", false},
      {"a/../../b", false},
      {"a/..", false},
      {"./a.png", false},
      {"a/./b.png", false},
      {"%2e%2e/secret.png", false},
      {"a/.%2E/b.png", false},
      {"%2E/b.png", false},
      {"..?x", false},
      {"..#top", false},
      {"a\\..\\b.png", false},
      {"https://x.example/a.png", false},
      {"javascript:alert(1)", false},
      {"a/.\t./b.png", false},  // a browser drops the tab
      {"a\nb.png", false},
      {"a\x7F.png", false},
  };
  for (const Case& c : cases) {
    // Traced in its YAML form and not raw, since some of these paths hold a tab, a line break or
    // another control character.
    SCOPED_TRACE(content::yaml_scalar(c.path));
    EXPECT_EQ(content::safe_relative_path(c.path), c.safe);
  }
}

// Each field that holds a file's path, written so that it would leave the files place, or an address of a
// scheme the page does not write: one problem, at the field; the same field with a path that stays, or an
// address the page writes, is clean.
TEST(SiteFile, RefusesAddressesThePageCannotCarry) {
  struct Case {
    std::string_view section;  // the text after the languages, with PATH where the address goes
    std::string_view warned;   // where, and the field's path
  };
  const Case cases[] = {
      {"profile:\n  profile_pic: PATH\n", "7:3: profile.profile_pic"},
      {"profile:\n  texts:\n    en:\n      pdf_url: PATH\n", "8:5: profile.texts.en.pdf_url"},
      {"profile:\neducation:\n  - picture_url: PATH\n", "8:5: education[0].picture_url"},
      {"profile:\nexperience:\n  - picture_url: PATH\n", "8:5: experience[0].picture_url"},
      {"profile:\nprojects:\n  - picture_name: PATH\n", "8:5: projects[0].picture_name"},
      {"profile:\nprojects:\n  - report_link: PATH\n", "8:5: projects[0].report_link"},
      {"profile:\nprojects:\n  - archive_link: PATH\n", "8:5: projects[0].archive_link"},
  };
  // Puts the address in place of the word PATH just as the file would have it, quotes included,
  // and sets the languages in front. Each section must contain PATH: without it find returns npos
  // and replace throws.
  const auto with = [](std::string_view section, std::string_view path) {
    std::string rest(section);
    rest.replace(rest.find("PATH"), 4, path);
    return std::string(k_languages) + rest;
  };
  const auto problems = [](const std::string& text) {
    return content::format_problems("s.yaml", content::read_and_check(text).problems);
  };
  // Goes with cases by index: true where the field holds a picture, false where it holds a link,
  // which decides the message and whether mailto is allowed. A case added above needs its value at
  // the same place here.
  const bool picture[] = {true, false, true, true, true, false, false};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.warned);
    // The quotes belong to the YAML. In the third path the single quotes keep the backslash as it
    // is; in double quotes it would begin an escape. The three try another host, a climb out of
    // the folder, and another host reached through a backslash that a browser reads as a slash.
    for (const std::string_view path :
         {"\"//evil.example/p.png\"", "../../secret.png", "'/\\evil.example/p'"}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(problems(with(c.section, path)),
                "s.yaml:" + std::string(c.warned) +
                    ": this path could lead out of the files place (render --files): write it from there, "
                    "without / or \\ in front, without \\, . or .. segments and control characters\n");
    }
    for (const std::string_view address :
         {"javascript:alert(1)", "\"data:text/html,x\"", "ftp://x.example/a"}) {
      SCOPED_TRACE(address);
      // Takes the scheme out of the address for the expected message. starts_with gives 0 or 1,
      // which skips an opening quote and corrects the length for it: in "data:text/html,x" with
      // its quotes the colon is at 5, so 5 - 1 = 4 characters from position 1 give data. For
      // javascript, unquoted, it is 10 characters from 0.
      const std::string scheme(
          address.substr(address.starts_with('"'), address.find(':') - address.starts_with('"')));
      EXPECT_EQ(
          problems(with(c.section, address)),
          "s.yaml:" + std::string(c.warned) + ": " +
              (picture[i] ? "a picture is an http or https address, or a path; not a " + scheme + ": one\n"
                          : "the page links only to http, https, mailto and tel addresses; not to a " +
                                scheme + ": one\n"));
    }
    // A percent sign does not condemn a path: %20 stands for a space and climbs nothing, unlike
    // the %2e of the test above.
    EXPECT_EQ(problems(with(c.section, "files/a%20b.pdf")), "");
    EXPECT_EQ(problems(with(c.section, "https://x.example/a")), "");
    // mailto is where the two kinds of field part: a link must accept it and a picture must refuse
    // it. Both sides are bools, so the check holds when "no problems" and "not a picture" are both
    // true or both false.
    EXPECT_EQ(problems(with(c.section, "mailto:a@x.example")) == "", !picture[i]);
  }
}

// A url_name becomes a folder of the rendered site and a segment of its addresses, so it is refused unless
// it is one as written; one still to fill in, or missing, is reported once, as such.
TEST(SiteFile, RefusesAUrlNameThatIsNoPathSegment) {
  // The end of the message, the same for each refused name. In the cases the name itself comes
  // before it in quotes, so that an empty one can be seen too.
  const std::string refused =
      ": the page makes it a folder of the site and a part of its addresses, so it may hold only 1 to 35 "
      "ASCII letters, digits, - and _, the first a letter or a digit (e.g. en, pt-BR)\n";
  struct Case {
    std::string_view url_name;  // as written in the file; empty: the key left out
    std::string expected;
  };
  // 35 and 36 letters stand on the two sides of the limit. They are named variables because
  // Case::url_name is a view and needs text that lives as long as the array does.
  const std::string longest(35, 'x');
  const std::string too_long(36, 'x');
  const Case cases[] = {
      {"en", ""},
      {"pt-BR", ""},
      {"zh_Hant", ""},
      {"2x", ""},
      {longest, ""},
      {too_long, "s.yaml:2:5: languages[0].url_name: url_name \"" + too_long + "\"" + refused},
      {"\".\"", "s.yaml:2:5: languages[0].url_name: url_name \".\"" + refused},
      {"\"..\"", "s.yaml:2:5: languages[0].url_name: url_name \"..\"" + refused},
      {"\"\"", "s.yaml:2:5: languages[0].url_name: url_name \"\"" + refused},
      {"a/b", "s.yaml:2:5: languages[0].url_name: url_name \"a/b\"" + refused},
      {"\"a b\"", "s.yaml:2:5: languages[0].url_name: url_name \"a b\"" + refused},
      {"\"%2e\"", "s.yaml:2:5: languages[0].url_name: url_name \"%2e\"" + refused},
      {"é", "s.yaml:2:5: languages[0].url_name: url_name \"é\"" + refused},
      {"-en", "s.yaml:2:5: languages[0].url_name: url_name \"-en\"" + refused},
      {"_en", "s.yaml:2:5: languages[0].url_name: url_name \"_en\"" + refused},
      {"\"en\\n\"", "s.yaml:2:5: languages[0].url_name: url_name \"en\\n\"" + refused},
      {"\"TODO: the url_name of Klingon\"",
       "s.yaml:2:15: languages[0].url_name: to fill in: the url_name of Klingon\n"},
      {"", "s.yaml:2:5: languages[0].url_name: missing: this field is required\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url_name);
    // An empty url_name here leaves the whole key out, which is not the same as the quoted ""
    // among the cases, a value that is given but empty. The key brings its own line break and four
    // spaces, so that `lang` lines up in column 5 with or without a key before it.
    const std::string key = c.url_name.empty() ? "" : "url_name: " + std::string(c.url_name) + "\n    ";
    EXPECT_EQ(problems_of("languages:\n  - " + key + "lang: L\n    icon_alpha: xx\n    level: N\n"),
              c.expected);
  }
}

// The first whole tag of a known element, however it is spelt; angle brackets of code and of comparisons
// are no markup.
TEST(SiteText, FindsMarkupTagsOfKnownElementsOnly) {
  struct Case {
    std::string text;
    std::string_view tag;
  };
  // Ten thousand tags that are never closed, 30,000 characters in all. A search that ran from each
  // < to the end of the text for its > would take time growing with the square of the length. As
  // the next < ends an open tag's chance, the > added in the last case closes only the last of
  // them.
  std::string many_open;
  for (int i = 0; i < 10'000; ++i) many_open += "<b ";
  // A tag is returned in one form: lower case, without attributes or the slash of a self-closing
  // tag, but with the slash of a closing one. The name must match as a whole, so "scripts" is not
  // taken for script, and h7 is no element although h1 is. An empty result means that no tag was
  // found.
  const Case cases[] = {
      {"<script>alert(1)</script>", "<script>"},
      {"I <b>love</b> Go", "<b>"},
      {"line<br/>break", "<br>"},
      {"line<BR />break", "<br>"},
      {"<IMG SRC=x onerror=alert(1)>", "<img>"},
      {"<a\nhref=\"https://x.example\">me</a>", "<a>"},
      {"only closed</P>", "</p>"},
      {"<h1>Title", "<h1>"},
      {"<blockquote>", "<blockquote>"},
      {"<b <i>x", "<i>"},  // the first < never closed, the second a tag
      {"<<b>>", "<b>"},
      {"<Svg/onload=alert(1)>", "<svg>"},
      {"vector<int>", ""},
      {"std::map<std::string, int>", ""},
      {"a < b and b > c", ""},
      {"1<2 and 3>2", ""},
      {"x<y>z", ""},
      {"<scripts>", ""},
      {"<blockquotes>", ""},
      {"<script", ""},
      {"<script src=x", ""},
      {"<h7>", ""},
      {"</ b>", ""},
      {"<!-- b -->", ""},
      {"<é>", ""},
      {"", ""},
      {many_open, ""},
      {many_open + ">", "<b>"},
  };
  for (const Case& c : cases) {
    // Forty characters are enough to tell most cases apart, and they keep the 30,000 of many_open
    // out of a failure message. The two cases built from it look alike in the trace; the expected
    // tag tells them apart.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(content::markup_tag(c.text), c.tag);
  }
}

// Every kind of text the page shows, each holding a tag, is warned about at its own path; code's angle
// brackets are not.
TEST(SiteFile, WarnsAboutTextsThatHoldMarkup) {
  const std::string text =
      "languages:\n"
      "  - {url_name: en, lang: <b>English</b>, icon_alpha: gb, level: <i>Native}\n"  // 2
      "profile:\n"
      "  full_name: <script>alert(1)</script>\n"  // 4
      "  texts:\n"
      "    en:\n"
      "      title: 'Dev<br/>ops'\n"  // 7
      "      description: Fluent in vector<int> and a < b\n"
      "education:\n"
      "  - school: <em>School</em>\n"  // 10
      "    texts: {en: {speciality: </p>}}\n"
      "experience:\n"
      "  - texts: {en: {job_description: \"<IMG SRC=x onerror=alert(1)>\"}}\n"  // 13
      "projects:\n"
      "  - type_project: Map<String, Object>\n"  // 15
      "    texts: {en: {title: <u>T</u>, short_description: '<iframe src=x>'}}\n"
      "categories:\n"
      "  - name: <div>c\n"  // 18
      "    texts: {en: {name: <span>C</span>}}\n"
      "    skills:\n"
      "      - {skill: <style>, color: x}\n"  // 21
      "skills:\n"
      "  - {skill: Go, icon: <svg/onload=alert(1)>}\n";  // 23
  const content::ReadResult r = content::read_and_check(text);
  EXPECT_EQ(content::format_problems("s.yaml", r.problems), "");
  const std::string shown = "; the page shows it as plain text\n";
  EXPECT_EQ(content::format_problems("s.yaml", r.warnings),
            "s.yaml:2:5: languages[0].lang: warning: holds markup (<b>)" + shown +
                "s.yaml:2:5: languages[0].level: warning: holds markup (<i>)" + shown +
                "s.yaml:4:3: profile.full_name: warning: holds markup (<script>)" + shown +
                "s.yaml:6:5: profile.texts.en.title: warning: holds markup (<br>)" + shown +
                "s.yaml:10:5: education[0].school: warning: holds markup (<em>)" + shown +
                "s.yaml:11:13: education[0].texts.en.speciality: warning: holds markup (</p>)" + shown +
                "s.yaml:13:13: experience[0].texts.en.job_description: warning: holds markup (<img>)" +
                shown + "s.yaml:16:13: projects[0].texts.en.title: warning: holds markup (<u>)" + shown +
                "s.yaml:16:13: projects[0].texts.en.short_description: warning: holds markup (<iframe>)" +
                shown + "s.yaml:18:5: categories[0].name: warning: holds markup (<div>)" + shown +
                "s.yaml:19:13: categories[0].texts.en.name: warning: holds markup (<span>)" + shown +
                "s.yaml:21:9: categories[0].skills[0].skill: warning: holds markup (<style>)" + shown +
                "s.yaml:23:5: skills[0].icon: warning: holds markup (<svg>)" + shown);
}

// A skill's key is what tags call it, so that renaming the skill is one edit: the rows a publish loads are
// the same as when tags named it, but for its name. A file without keys reads as it always did.
TEST(SiteFile, TagsCallASkillByItsKeySoThatARenameKeepsThem) {
  const std::string before = std::string(k_languages) +
                             "profile:\n  texts: {en: {title: T}}\n"
                             "projects:\n  - tags: [PostgreSQL, Go]\n"
                             "skills:\n  - skill: PostgreSQL\n  - skill: Go\n";
  std::string after = before;
  // 17 is the length of "skill: PostgreSQL". The first match is the entry under `skills:`, because
  // the list of tags has the name without "skill: " before it. The tags are thus left as they
  // were, and PostgreSQL there now means the key.
  after.replace(after.find("skill: PostgreSQL"), 17, "{key: PostgreSQL, skill: Postgres}");
  const content::ReadResult old_file = content::read_and_check(before),
                            renamed = content::read_and_check(after);
  // Rows made from a file with problems would prove nothing, so the test stops here if either text
  // has one.
  ASSERT_EQ(content::format_problems("s.yaml", old_file.problems), "");
  ASSERT_EQ(content::format_problems("s.yaml", renamed.problems), "");
  EXPECT_FALSE(old_file.site.skills[0].key);
  EXPECT_EQ(renamed.site.skills[0].key, "PostgreSQL");
  // The items of copies_of are picked by position below: 11 holds the skills and 12 the
  // project_tags. If their order changes, both numbers must follow.
  const auto old_rows = content::copies_of(old_file.site), new_rows = content::copies_of(renamed.site);
  ASSERT_EQ(old_rows.size(), new_rows.size());
  // Builds the expected skills from the old ones by changing the name and nothing else. Any other
  // difference fails the test, for instance a key that found its way into the rows.
  std::string renamed_skills = old_rows[11].text();
  renamed_skills.replace(renamed_skills.find("PostgreSQL"), 10, "Postgres");
  EXPECT_EQ(new_rows[11].text(), renamed_skills);       // skills
  // Equal to the last character: the rows of tags do not hold the skill's name, so renaming it
  // leaves them alone.
  EXPECT_EQ(new_rows[12].text(), old_rows[12].text());  // project_tags
  // Written back, the key stays with its skill.
  const content::ReadResult again = content::read_site(content::write_site(renamed.site));
  // The lines below index both skills, so their number is settled first. Go had no key before and
  // must not have gained one by being written and read.
  ASSERT_EQ(again.site.skills.size(), 2u);
  EXPECT_EQ(again.site.skills[0].key, "PostgreSQL");
  EXPECT_FALSE(again.site.skills[1].key);

  struct Case {
    std::string_view name;
    std::string skills;  // from line 8
    std::string tags;    // the tags of one project, after the skills
    std::string expected;
  };
  // For tags, keys and names are one set of words, so a key can clash with a name as well as with
  // another key, and the later skill is reported against the earlier. A clash through a key is
  // shown at the key's value, as 10:26, and one through a name at the entry, as 10:5.
  const Case cases[] = {
      {"a tag gives the name of a skill that has a key", "  - {key: pg, skill: PostgreSQL}\n", "[PostgreSQL]",
       "s.yaml:11:12: projects[0].tags[0]: skill PostgreSQL has the key pg: tags call it so\n"},
      {"a tag near a key", "  - {key: postgres, skill: PostgreSQL}\n", "[postgre]",
       "s.yaml:11:12: projects[0].tags[0]: no skill is named postgre (did you mean postgres?)\n"},
      {"a key that is another skill's name", "  - skill: Go\n  - {skill: Golang, key: Go}\n", "[Go]",
       "s.yaml:10:26: skills[1].key: tags could not tell this skill from skills[0], which they also call Go: "
       "give one of them another key\n"},
      {"a name that is an earlier skill's key", "  - {skill: Golang, key: Go}\n  - skill: Go\n", "[Go]",
       "s.yaml:10:5: skills[1].skill: tags could not tell this skill from skills[0], which they also call "
       "Go: "
       "give one of them another key\n"},
      {"two keys alike", "  - {skill: A, key: k}\n  - {skill: B, key: k}\n", "[k]",
       "s.yaml:10:21: skills[1].key: tags could not tell this skill from skills[0], which they also call k: "
       "give one of them another key\n"},
      // The database names skills by name, and so does an export's tags.
      {"a key without a name", "  - {key: pg, icon: postgresql}\n", "[pg]",
       "s.yaml:9:11: skills[0].key: a key goes with the skill's name (skill:), which the database keeps and "
       "an export tags with\n"},
      {"an empty key", "  - {key: \"\", skill: Go}\n", "[Go]",
       "s.yaml:9:11: skills[0].key: a key is what tags call the skill: not empty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(problems_of(std::string(k_languages) + "profile:\n  full_name: T\nskills:\n" + c.skills +
                          "projects:\n  - tags: " + c.tags + "\n"),
              c.expected);
  }
}

// Two names a reader would take for one (python and Python) are two skills, each tagged by a part of the
// projects: warned of at the later one, against the first; names merely near each other are not.
TEST(SiteFile, WarnsAboutSkillsAndCategoriesThatDifferOnlyInCaseOrSpacing) {
  struct Case {
    std::string_view name;
    std::string categories;  // the categories: and skills: sections, from line 8
    std::string expected;
  };
  // Names are alike when they are equal once case, spaces and the coding of accents are set aside:
  // é as one character equals e followed by a combining accent. C and C++ stay different, and so
  // do Go and Goo. Categories of exactly the same name are warned about too, in words of their
  // own, whereas for skills that is a problem and not a warning.
  const Case cases[] = {
      {"case, across categories",
       "categories:\n  - name: a\n    skills: [{skill: Python}]\n  - name: b\n    skills: [{skill: "
       "python}]\n",
       "s.yaml:12:14: categories[1].skills[0].skill: warning: skill \"python\" differs from "
       "categories[0].skills[0]'s \"Python\" only in case or spacing; if they are one skill, keep one of "
       "them\n"},
      {"spacing, among the skills of no category",
       "skills:\n  - skill: JavaScript\n  - skill: Java  Script\n",
       "s.yaml:10:5: skills[1].skill: warning: skill \"Java  Script\" differs from skills[0]'s "
       "\"JavaScript\" "
       "only in case or spacing; if they are one skill, keep one of them\n"},
      {"a category's skill against one of no category, beyond ASCII and however é is written",
       "categories:\n  - name: a\n    skills: [{skill: \"Caf\\u00E9\"}]\nskills:\n  - skill: "
       "\"CAFE\\u0301\"\n",
       "s.yaml:12:5: skills[0].skill: warning: skill \"CAFE\u0301\" differs from categories[0].skills[0]'s "
       "\"Caf\u00E9\" only in case or spacing; if they are one skill, keep one of them\n"},
      {"three alike, each against the first", "skills:\n  - skill: Go\n  - skill: GO\n  - skill: g o\n",
       "s.yaml:10:5: skills[1].skill: warning: skill \"GO\" differs from skills[0]'s \"Go\" only in case or "
       "spacing; if they are one skill, keep one of them\n"
       "s.yaml:11:5: skills[2].skill: warning: skill \"g o\" differs from skills[0]'s \"Go\" only in case or "
       "spacing; if they are one skill, keep one of them\n"},
      {"categories alike, or the same",
       "categories:\n  - name: Databases\n  - name: data bases\n  - name: Databases\n",
       "s.yaml:10:5: categories[1].name: warning: category \"data bases\" differs from categories[0]'s "
       "\"Databases\" only in case or spacing; if they are one category, keep one of them\n"
       "s.yaml:11:5: categories[2].name: warning: category Databases is also categories[0]'s name; if they "
       "are one category, keep one of them\n"},
      {"near but not alike", "skills:\n  - skill: C\n  - skill: C++\n  - skill: Go\n  - skill: Goo\n", ""},
      // Two skills of one name are a problem, reported by check, not warned of again.
      {"the same skill name", "skills:\n  - skill: Go\n  - skill: Go\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const content::ReadResult r = content::read_and_check(
        std::string(k_languages) + "profile:\n  texts: {en: {title: T}}\n" + c.categories);
    // Picks out the warnings under test by a phrase that both kinds of message share, so that
    // other warnings do not disturb the comparison. If the phrase changed in the messages, this
    // filter would find nothing, and the cases that expect "" would pass without testing anything.
    std::vector<content::Problem> alike;
    for (const content::Problem& w : r.warnings)
      if (w.message.find("keep one of them") != std::string::npos) alike.push_back(w);
    EXPECT_EQ(content::format_problems("s.yaml", alike), c.expected);
  }
}

// Many entries without a language's texts are named by their first ids and a count, not all.
TEST(SiteFile, ALongListOfMissingTextsIsCut) {
  std::string text =
      std::string(k_languages) +
      "  - {url_name: fr, lang: F, icon_alpha: fr, level: C1}\nprofile:\n  texts: {en: {}, fr: {title: T}}\n"
      "education:\n";
  // Twelve entries without ids are counted 1 to 12. The warning lists ten of them and gives the
  // other 12 - 10 = 2 as a number.
  for (int i = 1; i <= 12; ++i) text += "  - {}\n";
  const content::ReadResult r = content::read_and_check(text);
  // Two warnings, one for each language: en has a warning of its own because its profile texts are
  // an empty mapping, and fr follows at index 1. The ASSERT keeps that index valid.
  ASSERT_EQ(r.warnings.size(), 2u) << content::format_problems("s.yaml", r.warnings);
  EXPECT_EQ(r.warnings[1].message,
            "warning: language fr: texts missing for education 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 and 2 more");
}

TEST(SiteFile, DefaultsOfAnEntryThatSaysLittle) {
  // Uses read_site, since this text declares no languages, which read_and_check would report. What
  // is tested is how the reader fills in what an entry leaves out.
  const auto r = content::read_site(
      "categories:\n  - name: a\n    skills:\n      - skill: Go\n      - {id: 7, skill: C, is_shown: null}\n"
      "skills:\n  - skill: Zig\n    is_shown: false\nprofile:\n");
  ASSERT_TRUE(r.problems.empty()) << content::format_problems("s.yaml", r.problems);
  const auto& in_category = r.site.categories.at(0).skills;
  EXPECT_EQ(in_category.at(0).id, 1);
  EXPECT_EQ(in_category.at(0).fields.is_shown, true);  // the column's default when left out
  EXPECT_EQ(in_category.at(1).id, 7);
  // A null written out means no value, unlike the key left out of the first skill, which gets the
  // default true.
  EXPECT_EQ(in_category.at(1).fields.is_shown, std::nullopt);
  // Ids left out go by position and not by the highest id in use: Zig is the third skill of the
  // file and gets 3, although the one before it has 7.
  EXPECT_EQ(r.site.skills.at(0).id, 3);  // counted after the categories' skills
  EXPECT_EQ(r.site.skills.at(0).fields.is_shown, false);
  EXPECT_TRUE(r.site.profile);  // present, with nothing in it
}

// Entries with nothing to say are written as {}, also as the last skill of a category, where the
// category goes on afterwards: written without ids, the file still reads back as the same site.
TEST(SiteFile, EntriesThatSayNothingReadBackWithoutIds) {
  // Two categories and two skills, with ids and no fields. As the ids are not written, the
  // structure of the text alone must tell the skill of the first category from the one that
  // belongs to none.
  content::Site site;
  for (std::int32_t id : {1, 2}) site.categories.emplace_back().id = id;
  site.categories[0].skills.emplace_back().id = 1;
  site.skills.emplace_back().id = 2;
  const content::WriteOptions no_ids{.ids = false, .header = {}};
  const std::string written = content::write_site(site, no_ids);
  const auto r = content::read_site(written);
  ASSERT_TRUE(r.problems.empty()) << content::format_problems("w.yaml", r.problems) << written;
  // The counts show that each entry came back in its own list. An entry written as nothing at all
  // would vanish, and one at the wrong indentation would end up in another list or not be read.
  ASSERT_EQ(r.site.categories.size(), 2u);
  EXPECT_EQ(r.site.categories[0].skills.size(), 1u);
  EXPECT_TRUE(r.site.categories[1].skills.empty());
  EXPECT_EQ(r.site.skills.size(), 1u);
  // Writing what was read must give the same text again, so that saving a file twice changes
  // nothing more.
  EXPECT_EQ(content::write_site(r.site, no_ids), written);
}

// Texts that YAML would read as something else when written plainly come back as they were.
TEST(SiteFile, WrittenTextsReadBackAsTheyWere) {
  // clang-format off
  const std::string texts[] = {
      "yes",   "No",          "null",     "~",          "1.5",        "0x1F",      "2016-04-04", "+33 6 00",
      "-x",    "- x",         "a: b",     "a #b",       "#a",         "a:",        "'q'",        "\"q\"",
      " lead", "trail ",      "",         "two\nlines", "tab\there",  "back\\sl",  "é ü 中文",  "\xC2\x85nel",
      // Literals split where a hex escape must end, not a missing comma.
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
      "\xE2\x80\xA8ls", "\xEF\xBB\xBF" "bom", "@at", "`tick", "%pct", "&amp", "*star", "!bang", "|pipe", ">gt",
      "[a, b]", "{a}",      "a, b",     "C++",        "HTML & CSS", "\x7F" "del", "\r",       ".inf",
      "gg?",   "a?b",         "a:b",      "a#b",        "x]",         "a'b",       "é]",
  };
  // clang-format on
  content::Site site;
  // Declares en, the language that the projects' texts below are written in.
  site.languages.push_back({1, {"en", "English", "gb", "Native"}, {}, {}});
  // Each text goes to four places with different surroundings: a skill's name, a plain field, a
  // title under a language, and a tag. The skill made in the same round has the name that the tag
  // calls.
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
  // Settled before the loop, which uses positions of texts as indexes into the projects that were
  // read.
  ASSERT_EQ(r.site.projects.size(), std::size(texts));
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(content::yaml_scalar(texts[i]));
    EXPECT_EQ(r.site.projects[i].fields.type_project, texts[i]);
    EXPECT_EQ(r.site.projects[i].texts.at(0).fields.title, texts[i]);
    EXPECT_EQ(r.site.projects[i].tags.at(0).skill, texts[i]);
  }
  // The loop compares the projects but not the skills. That the second writing equals the first
  // covers them, along with the language and the ids.
  EXPECT_EQ(content::write_site(r.site), written);
}

TEST(SiteFile, TheDemoIsClean) {
  // Runs the built command and not the library, so reading the file from disk and printing the
  // summary are tested as well.
  int status = 0;
  const std::string out =
      test::shell("'" VITAE_CONTENT_BINARY "' check '" VITAE_SOURCE_DIR "/content/demo.yaml' 2>&1", &status);
  EXPECT_EQ(status, 0);
  // The counts are those of content/demo.yaml: another language or education entry there needs a
  // new number here. Only the start of the summary is compared, so the later counts may change
  // freely.
  EXPECT_NE(out.find("no problems; 2 languages, a profile, 4 education entries"), std::string::npos) << out;
  // Warnings do not change the exit status, so their absence has to be looked for in the output.
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
}

TEST(SiteFile, TheReadmeExampleIsClean) {
  const std::string readme = test::source_text("README.md");
  // Searching for the fence together with the comment on its first line picks this example out
  // from any other yaml block of the README.
  const auto start = readme.find("```yaml\n# yaml-language-server");
  ASSERT_NE(start, std::string::npos);
  // 8 is the length of the opening fence: three backticks, the word yaml and a line break. The
  // example thus begins with its comment line.
  const auto body = start + 8;
  // Ends before the next fence. find returns a position in the whole README, so body is subtracted
  // to make it a length.
  const std::string example = readme.substr(body, readme.find("```", body) - body);
  const auto r = content::read_and_check(example);
  EXPECT_EQ(content::format_problems("README.md", r.problems), "");
  // An example without problems could still have been cut short; the counts show that its sections
  // were read. With 0, 1 and 2 among them, they also cover the singular and plural wording.
  EXPECT_EQ(content::summary(r.site),
            "2 languages, a profile, 0 education entries, 0 experience entries, 1 project, 1 category, 1 "
            "skill, 1 tag");
}

TEST(SiteFile, CheckExitsOneOnAnyProblemAndTwoOnAWrongCommandLine) {
  struct Case {
    std::string args;
    int status;
    std::string_view output;  // a part of standard error and output together
  };
  // The résumé fixture is JSON and still gets as far as its first key that a site does not know,
  // because YAML parsers read JSON's mappings and lists too. /dev/null reads as an empty file, so
  // it lacks both languages and profile; each of the two cases that use it looks for one of those
  // lines.
  const Case cases[] = {
      {"check '" VITAE_SOURCE_DIR "/tests/fixtures/jsonresume/en.json'", 1,
       "en.json:34:3: volunteer: unknown key"},
      {"check /nonexistent/site.yaml", 1, "/nonexistent/site.yaml: No such file or directory"},
      {"check /dev/null", 1, "/dev/null: languages: the file declares no language"},
      // Refused before any database is reached (there is none at that address).
      {"publish /dev/null", 1, "/dev/null: profile: the file has no profile"},
      {"check", 2, "check takes one file"},
      {"chek x", 2, "unknown command chek"},
      {"publish --force x", 2, "publish does not know --force"},
      {"from-jsonresume x.json", 2, "--lang URL_NAME FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    int status = 0;
    // DATABASE_URL is set for this one command and names a socket directory that does not exist. A
    // publish that went past the check could not connect and would fail with another message, so
    // the output looked for shows that the file was refused first. Arguments that need quotes
    // bring their own.
    const std::string out = test::shell(
        "DATABASE_URL='postgres:///none?host=/nonexistent' '" VITAE_CONTENT_BINARY "' " + c.args + " 2>&1",
        &status);
    EXPECT_EQ(status, c.status);
    // Looks for a part of the output only, since a usage text or further problems may surround it.
    EXPECT_NE(out.find(c.output), std::string::npos) << out;
  }
}

// A file saved with CR alone at the end of each line (old Mac style) reads as it would with LF, its lines
// counted as the owner's editor counts them.
TEST(SiteFile, LinesEndedByACarriageReturnAloneReadAsLines) {
  const content::ReadResult r = content::read_and_check(
      "languages:\r  - {url_name: en, lang: English, icon_alpha: gb, level: Native}\rprofile:\r  full_name: "
      "Ada\r"
      "  nickname: x\r");
  EXPECT_EQ(content::format_problems("s.yaml", r.problems),
            "s.yaml:5:3: profile.nickname: unknown key (known here: "
            "full_name, phone_number, email, birth_year, profile_pic, "
            "texts)\n");
  // The site is filled in despite the problem, and the key before the unknown one keeps its value.
  // The ASSERT comes first because the next line dereferences the profile.
  ASSERT_TRUE(r.site.profile);
  EXPECT_EQ(r.site.profile->fields.full_name, "Ada");
}

// A web address written from its "//" keeps it: the warning's suggestion is https: before it.
TEST(SiteFile, ASchemeRelativeWebAddressIsShownItsScheme) {
  const content::ReadResult r = content::read_and_check(std::string(k_languages) +
                                                        "profile:\n  full_name: A\nprojects:\n"
                                                        "  - github_link: //git.example.org/a\n");
  EXPECT_NE(content::format_problems("s.yaml", r.warnings).find("write https://git.example.org/a\n"),
            std::string::npos)
      << content::format_problems("s.yaml", r.warnings);
}

}  // namespace
