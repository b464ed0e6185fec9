#include "content/jsonresume.hpp"

#include <gtest/gtest.h>

#include "content/check.hpp"
#include "content/failure.hpp"
#include "content/read.hpp"
#include "content/write.hpp"
#include "support/process.hpp"

namespace {

std::string fixture(const std::string& name) {
  return test::source_text("tests/fixtures/jsonresume/" + name);
}

std::vector<content::ResumeFile> two_languages() {
  return {{"en", "en.json", fixture("en.json")}, {"fr", "fr.json", fixture("fr.json")}};
}

TEST(FromJsonResume, MapsWhatFitsSideBySide) {
  const content::Conversion c = content::from_jsonresume(two_languages());
  const content::Site& site = c.site;

  // The files' languages first, as the résumé names them or added; then the spoken ones, by their names in
  // either file, with their names and levels as written. Only the files' languages have texts.
  ASSERT_EQ(site.languages.size(), 4u);
  EXPECT_EQ(site.languages[0].fields.url_name, "en");
  EXPECT_EQ(site.languages[0].fields.lang, "English");
  EXPECT_EQ(site.languages[0].fields.icon_alpha, "gb");
  EXPECT_EQ(site.languages[0].fields.level, "Fluent");
  EXPECT_EQ(site.languages[1].fields.url_name, "fr");
  EXPECT_EQ(site.languages[1].fields.lang, "Français");
  EXPECT_EQ(site.languages[1].fields.level, "TODO: your level in Français");
  EXPECT_EQ(site.languages[2].fields.lang, "Dutch");
  EXPECT_EQ(site.languages[2].fields.url_name, "nl");
  EXPECT_EQ(site.languages[2].fields.icon_alpha, "nl");
  EXPECT_EQ(site.languages[2].fields.level, "Native speaker");
  EXPECT_TRUE(site.languages[3].fields.url_name.starts_with(content::k_placeholder));  // Klingon
  for (std::size_t i = 0; i < site.languages.size(); ++i)
    EXPECT_EQ(site.languages[i].id, static_cast<int>(i + 1));

  ASSERT_TRUE(site.profile);
  EXPECT_EQ(site.profile->fields.full_name, "Jonas Verhoeven");
  EXPECT_EQ(site.profile->fields.profile_pic, "img/jonas.jpg");
  ASSERT_EQ(site.profile->texts.size(), 2u);
  EXPECT_EQ(site.profile->texts[1].url_name, "fr");
  EXPECT_EQ(site.profile->texts[1].fields.title, "Ingénieur fiabilité");
  EXPECT_EQ(site.profile->texts[0].fields.interests, "Cycling (gravel), Chess");  // the keywords kept

  ASSERT_EQ(site.experience.size(), 2u);
  EXPECT_EQ(site.experience[1].fields.enterprise, "Scheldt Software");  // `company`, as older files write it
  EXPECT_EQ(content::day_text(*site.experience[0].fields.start_year), "2019-03-01");
  EXPECT_FALSE(site.experience[0].fields.end_year);
  EXPECT_EQ(site.experience[1].texts[1].fields.enterprise_location, "Anvers");
  // Highlights as lines after the summary, in their order; the French file has none.
  EXPECT_EQ(site.experience[0].texts[0].fields.job_description,
            "On-call for the ingestion pipeline.\nHalved paging alerts\nWrote the runbooks");
  EXPECT_EQ(site.experience[0].texts[1].fields.job_description, "Astreintes du pipeline d'ingestion.");

  ASSERT_EQ(site.education.size(), 1u);
  EXPECT_EQ(site.education[0].texts[0].fields.speciality, "Master, Computer Science");
  EXPECT_EQ(site.education[0].texts[0].fields.school_options, "Distributed systems, Compilers");
  EXPECT_FALSE(site.education[0].texts[1].fields.school_options);

  ASSERT_EQ(site.projects.size(), 1u);
  EXPECT_EQ(content::day_text(*site.projects[0].fields.date_done), "2020-06-30");
  EXPECT_EQ(site.projects[0].fields.app_link,
            "https://tidewatch.example");  // "tidewatch.example" in the file
  EXPECT_EQ(site.projects[0].texts[0].fields.description, "Alerts on river levels.\nUsed by two towns");
  ASSERT_EQ(site.projects[0].tags.size(), 3u);
  EXPECT_EQ(site.projects[0].tags[2].skill, "Grafana");

  ASSERT_EQ(site.categories.size(), 2u);
  EXPECT_EQ(site.categories[1].fields.name, "Operations");
  EXPECT_EQ(site.categories[1].texts[1].fields.name, "Exploitation");
  EXPECT_EQ(site.categories[1].skills.size(), 2u);
  // A keyword no skill group lists is still a skill, so that the tag names one.
  ASSERT_EQ(site.skills.size(), 1u);
  EXPECT_EQ(site.skills[0].fields.skill, "Grafana");

  // Per file, each at its exact path, with the text or link to put in by hand.
  const std::vector<std::vector<content::Unplaced>> unplaced{
      {
          {"volunteer", "1 entry"},
          {"awards", "1 entry"},
          {"references", "1 entry"},
          {"basics.profiles[0]", "Mastodon https://social.example/@jonas"},
          {"basics.profiles[1]", "Git forge https://git.example/jverhoeven"},
          {"basics.url", "https://jonas.example.net"},
          {"basics.location", ""},
          {"education[0].score", "cum laude"},
          {"work[0].url", "https://harbour.example"},
          {"skills[0].level", "Master"},
          {"projects[0].startDate", "2020-01-01"},
      },
      {{"basics.profiles[0]", "Mastodon https://social.example/@jonas"}},
  };
  EXPECT_EQ(c.unplaced, unplaced);
  EXPECT_EQ(c.kept_first.at("work[].name"), 1);  // "Scheldt Software SA" in French
}

// What the tool writes: the schema line first, an id on every entry, a file that check passes but for the
// values left to the owner, and on standard error, per file, what was left out and what is left to fill in.
TEST(FromJsonResume, WritesASiteFileWithIdsWhoseOnlyProblemsAreToFillIn) {
  const std::string fixtures = VITAE_SOURCE_DIR "/tests/fixtures/jsonresume/";
  const std::string command = "'" VITAE_CONTENT_BINARY "' from-jsonresume --lang en '" + fixtures +
                              "en.json' --lang fr '" + fixtures + "fr.json'";
  int status = 0;
  const std::string text = test::shell(command + " 2>/dev/null", &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(text.starts_with("# yaml-language-server: $schema=")) << text.substr(0, 200);
  // Every element of a block list (languages, entries, skills) begins with its id.
  std::size_t elements = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = std::string_view(text).substr(at, end - at);
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string_view::npos && line.substr(first).starts_with("- ")) {
      ++elements;
      EXPECT_TRUE(line.substr(first).starts_with("- id: ")) << line;
    }
    at = end + 1;
  }
  // Languages, education, work, projects, skill groups, their skills, a project's keyword of no group.
  EXPECT_EQ(elements, 4u + 1 + 2 + 1 + 2 + 4 + 1);

  const content::ReadResult r = content::read_and_check(text);
  ASSERT_EQ(r.problems.size(), 3u) << content::format_problems("jr.yaml", r.problems);
  for (const auto& p : r.problems) EXPECT_TRUE(p.message.starts_with("to fill in: ")) << p.message;
  EXPECT_EQ(r.site.skills.at(0).id, 5);

  const std::string notes = test::shell(command + " 2>&1 >/dev/null");
  for (const std::string_view part : {
           "from-jsonresume: " VITAE_SOURCE_DIR
           "/tests/fixtures/jsonresume/en.json: left out, having no place in a "
           "site file:\n  volunteer: 1 entry\n",
           "  basics.url: https://jonas.example.net\n",
           "from-jsonresume: " VITAE_SOURCE_DIR
           "/tests/fixtures/jsonresume/fr.json: left out, having no place in a "
           "site file:\n  basics.profiles[0]: Mastodon https://social.example/@jonas\nfrom-jsonresume: the "
           "site",
           "from-jsonresume: 3 values to fill in (each begins with \"TODO: \"):\n"
           "  line 14: languages[1].level: your level in Français\n"
           "  line 21: languages[3].url_name: the url_name of Klingon\n",
       })
    EXPECT_NE(notes.find(part), std::string::npos) << part << "\n---\n" << notes;
}

// A placeholder names what is missing once: a language without a name is called by where it stands.
TEST(FromJsonResume, PlaceholdersAreNeverNested) {
  const content::Conversion c = content::from_jsonresume(
      {{"eo", "eo.json", R"({"languages": [{"fluency": "Native"}, {"language": "Toki Pona"}]})"}});
  std::vector<std::string> values;
  for (const auto& l : c.site.languages)
    for (const std::string* v : {&l.fields.url_name, &l.fields.lang, &l.fields.icon_alpha, &l.fields.level})
      values.push_back(*v);
  const std::vector<std::string> expected{
      "eo",
      "TODO: the name of the language eo",
      "TODO: the flag of eo",
      "TODO: your level in eo",
      "TODO: the url_name of languages[0]",
      "TODO: the name of the language at languages[0]",
      "TODO: the flag of languages[0]",
      "Native",
      "TODO: the url_name of Toki Pona",
      "Toki Pona",
      "TODO: the flag of Toki Pona",
      "TODO: your level in Toki Pona",
  };
  EXPECT_EQ(values, expected);
}

// The site's first language with profile texts is its default: the --lang languages come first, in the
// command line's order, whatever the résumé lists first; a résumé language that is not one of them follows,
// spoken only, in the résumé's order.
TEST(FromJsonResume, TheLangLanguagesComeFirstInTheCommandLinesOrder) {
  struct Case {
    std::string_view name;
    std::vector<std::string> langs;
    std::string_view listed;            // the résumé's `languages`, the same in every file
    std::vector<std::string> expected;  // by id: url_name, name and level
  };
  const Case cases[] = {
      {"an English and Japanese site whose résumé lists Japanese first",
       {"en", "ja"},
       R"([{"language": "Japanese", "fluency": "Native"}, {"language": "English", "fluency": "C1"}])",
       {"en English C1", "ja Japanese Native"}},
      {"the command line's order, not the résumé's, then the spoken ones as listed",
       {"fr", "en"},
       R"([{"language": "English", "fluency": "C2"}, {"language": "Dutch", "fluency": "B1"},
           {"language": "Français", "fluency": "Native"}, {"language": "Allemand", "fluency": "A2"}])",
       {"fr Français Native", "en English C2", "nl Dutch B1", "de Allemand A2"}},
      {"a --lang the résumé does not list, in its place on the command line",
       {"de", "en"},
       R"([{"language": "English", "fluency": "Fluent"}, {"language": "Klingon", "fluency": "Beginner"}])",
       {"de Deutsch TODO: your level in Deutsch", "en English Fluent",
        "TODO: the url_name of Klingon Klingon Beginner"}},
      {"a language listed twice: the first is the text language, the second spoken",
       {"en"},
       R"([{"language": "Anglais", "fluency": "Courant"}, {"language": "English", "fluency": "Fluent"}])",
       {"en Anglais Courant", "TODO: the url_name of English English Fluent"}},
      {"no languages listed",
       {"pt", "es"},
       "[]",
       {"pt Português TODO: your level in Português", "es Español TODO: your level in Español"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<content::ResumeFile> files;
    for (const std::string& lang : c.langs)
      files.push_back({lang, lang + ".json", "{\"languages\": " + std::string(c.listed) + "}"});
    const content::Conversion conversion = content::from_jsonresume(files);
    std::vector<std::string> languages;
    for (std::size_t i = 0; i < conversion.site.languages.size(); ++i) {
      const content::Language& l = conversion.site.languages[i];
      EXPECT_EQ(l.id, static_cast<std::int32_t>(i + 1));
      languages.push_back(l.fields.url_name + " " + l.fields.lang + " " + l.fields.level);
    }
    EXPECT_EQ(languages, c.expected);
    // The files' languages, and they alone, have the profile's texts.
    ASSERT_TRUE(conversion.site.profile);
    ASSERT_EQ(conversion.site.profile->texts.size(), c.langs.size());
    for (std::size_t i = 0; i < c.langs.size(); ++i)
      EXPECT_EQ(conversion.site.profile->texts[i].url_name, c.langs[i]);
  }
}

// A project's address on a code host is its source, a github_link; any other is the project at work.
TEST(FromJsonResume, AProjectOnACodeHostLinksToItsSource) {
  struct Case {
    std::string_view url;
    std::string_view link;  // as written into the site file
    bool source;
  };
  const Case cases[] = {
      {"https://github.com/jonas/tidewatch", "https://github.com/jonas/tidewatch", true},
      {"github.com/jonas/tidewatch", "https://github.com/jonas/tidewatch", true},
      {"https://WWW.GitHub.COM/jonas", "https://WWW.GitHub.COM/jonas", true},
      {"https://gitlab.com/j/t", "https://gitlab.com/j/t", true},
      {"https://bitbucket.org/j/t", "https://bitbucket.org/j/t", true},
      {"https://codeberg.org/j/t", "https://codeberg.org/j/t", true},
      {"https://sr.ht/~j/t/", "https://sr.ht/~j/t/", true},
      {"https://git.sr.ht/~j/t", "https://git.sr.ht/~j/t", true},
      {"https://git.example.org/j/t", "https://git.example.org/j/t", true},
      {"https://GitLab.example.org/j/t", "https://GitLab.example.org/j/t", true},
      {"https://gitea.example.org/j/t", "https://gitea.example.org/j/t", true},
      {"https://me@github.com:443/j", "https://me@github.com:443/j", true},
      {"tidewatch.example", "https://tidewatch.example", false},
      {"https://github.com.evil.example/j", "https://github.com.evil.example/j", false},
      {"https://legit.example/j", "https://legit.example/j", false},
      {"https://gitlabs.example/j", "https://gitlabs.example/j", false},
      {"https://jonas.github.io/tidewatch", "https://jonas.github.io/tidewatch", false},
      {"https://example.org/github.com/j", "https://example.org/github.com/j", false},
      {"https://git/j", "https://git/j", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const content::Conversion conversion = content::from_jsonresume(
        {{"en", "en.json", R"({"projects": [{"name": "t", "url": ")" + std::string(c.url) + "\"}]}"}});
    const content::ProjectFields& p = conversion.site.projects.at(0).fields;
    EXPECT_EQ(p.github_link, c.source ? std::optional<std::string>(c.link) : std::nullopt);
    EXPECT_EQ(p.app_link, c.source ? std::nullopt : std::optional<std::string>(c.link));
  }
}

TEST(FromJsonResume, RefusesWhatItCannotReadSideBySide) {
  struct Case {
    std::string_view name;
    std::vector<content::ResumeFile> files;
    std::string_view message;
  };
  const Case cases[] = {
      {"sections of different lengths",
       {{"en", "en.json", R"({"work": [{"name": "A"}, {"name": "B"}]})"},
        {"fr", "fr.json", R"({"work": [{}]})"}},
       "work: 2 entries in en.json but 1 in fr.json"},
      {"JSON cut off",
       {{"en", "en.json", "{\"basics\": "}},
       "en.json:1:12: not valid JSON (incomplete JSON)"},
      {"broken JSON, at the mistake",
       {{"en", "en.json", "{\n  \"basics\": {\"name\": \"é\" \"x\"}\n}"}},
       "en.json:2:26: not valid JSON (syntax error)"},
      {"something after the JSON", {{"en", "en.json", "{}\n,"}}, "en.json:2:1: not valid JSON (extra data)"},
      // A byte order mark is no part of the JSON: the mistake is still found where it is.
      {"a byte order mark, then broken JSON",
       {{"en", "en.json", "\xEF\xBB\xBF{,}"}},
       "en.json:1:2: not valid JSON (syntax error)"},
      {"not an object", {{"en", "list.json", "[]"}}, "list.json: a JSON Resume file holds one object"},
      {"a --lang that cannot be a url_name",
       {{"a b", "en.json", "{}"}},
       "--lang \"a b\": a language's url_name is 1 to 35 ASCII letters, digits, - and _"},
      {"one language twice",
       {{"en", "a.json", "{}"}, {"en", "b.json", "{}"}},
       "--lang en is given twice (a.json, b.json)"},
      {"a date that is not one",
       {{"en", "d.json", R"({"work": [{"startDate": "2019-13"}]})"}},
       "d.json: work[].startDate: 2019-13: no such day in the calendar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      content::from_jsonresume(c.files);
      ADD_FAILURE() << "converted";
    } catch (const content::Failure& e) {
      EXPECT_TRUE(std::string_view(e.what()).starts_with(c.message)) << e.what();
    }
  }
}

}  // namespace

TEST(FromJsonResume, AByteOrderMarkIsNoPartOfTheFile) {
  const auto conversion =
      content::from_jsonresume({{"en", "en.json", "\xEF\xBB\xBF{\"basics\": {\"name\": \"Ada\"}}"}});
  ASSERT_TRUE(conversion.site.profile);
  EXPECT_EQ(conversion.site.profile->fields.full_name, "Ada");
}
