/*
 * Tests the conversion of JSON Resume files, one per language, into one site, from the mapping of
 * each field down to the reader's byte offsets. Most tests hand short JSON texts to the conversion
 * and compare whole messages, so wording, line and column are fixed together. A conversion yields
 * the site, warnings and unplaced values per file, and a fragment of what was left out. Errors
 * come as an exception instead, and then there is no site. The first file given leads: its value
 * is kept where the site has room for only one. Two tests run the built command itself and look at
 * its exit status, output streams and files.
 */
#include "content/jsonresume.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "content/check.hpp"
#include "content/failure.hpp"
#include "content/json_document.hpp"
#include "content/jsonresume_format.hpp"
#include "content/line_index.hpp"
#include "content/read.hpp"
#include "content/write.hpp"
#include "support/process.hpp"

namespace {

// The name is completed to a path inside the source tree, which source_text reads, so tests pass
// only the file's own name.
std::string fixture(const std::string& name) {
  return test::source_text("tests/fixtures/jsonresume/" + name);
}

// English comes first, so its file decides the values held once, such as an employer's name. Index
// 0 of the texts, the unplaced values and the warnings is English, and index 1 is French.
std::vector<content::ResumeFile> two_languages() {
  return {{"en", "en.json", fixture("en.json")}, {"fr", "fr.json", fixture("fr.json")}};
}

TEST(FromJsonResume, MapsWhatFitsSideBySide) {
  const content::Conversion c = content::from_jsonresume(two_languages());
  const content::Site& site = c.site;

  // The files' languages first, as the résumé names them or added; then the spoken ones, by their names in
  // either file, with their names and levels as written. Only the files' languages have texts.
  ASSERT_EQ(site.languages.size(), 4u);
  // The first file's language stands first, with the name and level its résumé gives. The flag is
  // not the language code but gb, while Dutch below has nl for both.
  EXPECT_EQ(site.languages[0].fields.url_name, "en");
  EXPECT_EQ(site.languages[0].fields.lang, "English");
  EXPECT_EQ(site.languages[0].fields.icon_alpha, "gb");
  EXPECT_EQ(site.languages[0].fields.level, "Fluent");
  EXPECT_EQ(site.languages[1].fields.url_name, "fr");
  EXPECT_EQ(site.languages[1].fields.lang, "Français");
  EXPECT_EQ(site.languages[1].fields.level, "TODO: your level in Français");
  EXPECT_EQ(site.languages[2].fields.lang, "Dutch");
  // The résumé gives a name only, and the url_name is found from it. Where that fails, as for the
  // next language, a placeholder stands in its place.
  EXPECT_EQ(site.languages[2].fields.url_name, "nl");
  EXPECT_EQ(site.languages[2].fields.icon_alpha, "nl");
  EXPECT_EQ(site.languages[2].fields.level, "Native speaker");
  EXPECT_TRUE(site.languages[3].fields.url_name.starts_with(content::k_placeholder));  // Klingon
  for (std::size_t i = 0; i < site.languages.size(); ++i)
    EXPECT_EQ(site.languages[i].id, static_cast<int>(i + 1));

  // Asserted because the profile is optional and the lines after it dereference it.
  ASSERT_TRUE(site.profile);
  EXPECT_EQ(site.profile->fields.full_name, "Jonas Verhoeven");
  EXPECT_EQ(site.profile->fields.profile_pic, "img/jonas.jpg");
  ASSERT_EQ(site.profile->texts.size(), 2u);
  EXPECT_EQ(site.profile->texts[1].url_name, "fr");
  EXPECT_EQ(site.profile->texts[1].fields.title, "Ingénieur fiabilité");
  // An interest's keywords go into brackets behind its name, and the interests are joined by
  // commas.
  EXPECT_EQ(site.profile->texts[0].fields.interests, "Cycling (gravel), Chess");  // the keywords kept

  ASSERT_EQ(site.experience.size(), 3u);
  EXPECT_EQ(site.experience[1].fields.enterprise, "Scheldt Software");  // `company`, as older files write it
  EXPECT_EQ(content::day_text(*site.experience[0].fields.start_year), "2019-03-01");
  // An end that the file does not give stays unset, and no date is made up for it.
  EXPECT_FALSE(site.experience[0].fields.end_year);
  // The place is kept per language, so the French spelling survives here, whereas the employer's
  // name above exists only once.
  EXPECT_EQ(site.experience[1].texts[1].fields.enterprise_location, "Anvers");
  // Highlights as lines after the summary, in their order; the French file has none.
  EXPECT_EQ(site.experience[0].texts[0].fields.job_description,
            "On-call for the ingestion pipeline.\nHalved paging alerts\nWrote the runbooks");
  EXPECT_EQ(site.experience[0].texts[1].fields.job_description, "Astreintes du pipeline d'ingestion.");

  ASSERT_EQ(site.education.size(), 1u);
  // Two JSON Resume values share one field: the kind of study, a comma, then the area. The export
  // splits the text at that first comma again.
  EXPECT_EQ(site.education[0].texts[0].fields.speciality, "Master, Computer Science");
  EXPECT_EQ(site.education[0].texts[0].fields.school_options, "Distributed systems, Compilers");
  // Without courses in the French file the field is unset, which is not the same as an empty text.
  EXPECT_FALSE(site.education[0].texts[1].fields.school_options);

  ASSERT_EQ(site.projects.size(), 1u);
  // The site has one date for a project and takes the end date. The start date is listed among the
  // unplaced values below.
  EXPECT_EQ(content::day_text(*site.projects[0].fields.date_done), "2020-06-30");
  EXPECT_EQ(site.projects[0].fields.app_link,
            "https://tidewatch.example");  // "tidewatch.example" in the file
  EXPECT_EQ(site.projects[0].texts[0].fields.description, "Alerts on river levels.\nUsed by two towns");
  // The tags come from the project's keywords. The third is named by no skill group, which matters
  // for the loose skill checked further down.
  ASSERT_EQ(site.projects[0].tags.size(), 3u);
  EXPECT_EQ(site.projects[0].tags[2].skill, "Grafana");

  ASSERT_EQ(site.categories.size(), 2u);
  // A group has a name of its own, taken from the first file, and a name in each language beside
  // it.
  EXPECT_EQ(site.categories[1].fields.name, "Operations");
  EXPECT_EQ(site.categories[1].texts[1].fields.name, "Exploitation");
  EXPECT_EQ(site.categories[1].skills.size(), 2u);
  // A keyword no skill group lists is still a skill, so that the tag names one.
  ASSERT_EQ(site.skills.size(), 1u);
  EXPECT_EQ(site.skills[0].fields.skill, "Grafana");

  // Volunteering is experience too, after the jobs.
  ASSERT_EQ(site.experience.size(), 3u);
  // Jobs and volunteering share one sequence of ids, so the entry after two jobs is 3.
  EXPECT_EQ(site.experience[2].id, 3);
  EXPECT_EQ(site.experience[2].fields.enterprise, "Repair Café");
  EXPECT_EQ(site.experience[2].texts[1].fields.job_position, "Réparateur");

  // Per file, entry by entry at its exact path, with the text or link to put in by hand.
  std::vector<std::vector<std::string>> unplaced;
  // Each value is flattened into its path and its shown text. The reason and the place in the file
  // are left to other tests.
  for (const auto& file : c.unplaced) {
    auto& lines = unplaced.emplace_back();
    for (const auto& u : file) lines.push_back(u.path + " " + u.what);
  }
  // One list per file, in the order of the files. The French list is short because only what that
  // file itself contains is reported under it.
  const std::vector<std::vector<std::string>> expected{
      {
          R"(basics.url "https://jonas.example.net")",
          R"(basics.location {"city": "Ghent", "countryCode": "BE"})",
          R"(basics.profiles[0] "Mastodon, jonas, https://social.example/@jonas")",
          R"(basics.profiles[1] "Git forge, jverhoeven, https://git.example/jverhoeven")",
          R"(work[0].url "https://harbour.example")",
          R"(volunteer[0].url "https://repair.example")",
          R"(education[0].score "cum laude")",
          R"(awards[0] "Hackathon winner, 2014-11-01")",
          R"(skills[0].level "Master")",
          R"(references[0] "A. Colleague")",
          R"(projects[0].startDate "2020-01-01")",
      },
      {R"(basics.profiles[0] "Mastodon, jonas, https://social.example/@jonas")"},
  };
  EXPECT_EQ(unplaced, expected);
  ASSERT_EQ(c.warnings.size(), 2u);
  EXPECT_TRUE(c.warnings[0].empty()) << content::format_problems("en.json", c.warnings[0]);
  // Only the first line is compared, and more may follow. If there were no line break, npos + 1
  // would wrap round to 0, the cut text would be empty, and the comparison would fail instead of
  // passing by accident.
  const std::string fr_warnings = content::format_problems("fr.json", c.warnings[1]);
  EXPECT_EQ(fr_warnings.substr(0, fr_warnings.find('\n') + 1),
            "fr.json:10:14: work[1].name: warning: the site holds the employer's name once, for all its "
            "languages: kept \"Scheldt Software\" (en.json), not \"Scheldt Software SA\"\n");
}

// What the tool writes: the schema line first, an id on every entry, a file that check passes but for the
// values left to the owner, and on standard error, per file, what was left out and what is left to fill in.
TEST(FromJsonResume, WritesASiteFileWithIdsWhoseOnlyProblemsAreToFillIn) {
  const std::string fixtures = VITAE_SOURCE_DIR "/tests/fixtures/jsonresume/";
  // The macros are string literals, so they join with the text around them when compiled. The
  // single quotes keep a path with spaces in one piece for the shell.
  const std::string command = "'" VITAE_CONTENT_BINARY "' from-jsonresume --lang en '" + fixtures +
                              "en.json' --lang fr '" + fixtures + "fr.json'";
  int status = 0;
  // Standard error is thrown away here, so the text is just the site file. The same command runs
  // again below for the messages.
  const std::string text = test::shell(command + " 2>/dev/null", &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(text.starts_with("# yaml-language-server: $schema=")) << text.substr(0, 200);
  // Every element of a block list (languages, entries, skills) begins with its id.
  std::size_t elements = 0;
  // Goes line by line. A last line without a line break has no end to find, so min() takes the
  // size of the text instead, and the step past it ends the loop.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = std::string_view(text).substr(at, end - at);
    // Skips the indentation, since lists sit at several depths. A blank line has no such character
    // and is passed over.
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string_view::npos && line.substr(first).starts_with("- ")) {
      // Counted so that the check cannot pass merely because no list line was found. The sum
      // expected after the loop is 16.
      ++elements;
      EXPECT_TRUE(line.substr(first).starts_with("- id: ")) << line;
    }
    at = end + 1;
  }
  // Languages, education, work and volunteering, projects, skill groups, their skills, a project's keyword
  // of no group.
  EXPECT_EQ(elements, 4u + 1 + 3 + 1 + 2 + 4 + 1);

  const content::ReadResult r = content::read_and_check(text);
  // Read back through the same check a hand-written site goes through. The three problems are the
  // placeholders, as many as standard error announces for the owner to fill in.
  ASSERT_EQ(r.problems.size(), 3u) << content::format_problems("jr.yaml", r.problems);
  for (const auto& p : r.problems) EXPECT_TRUE(p.message.starts_with("to fill in: ")) << p.message;
  // The two groups hold four skills, which take ids 1 to 4, so the loose one gets 5.
  EXPECT_EQ(r.site.skills.at(0).id, 5);

  // The order of the redirections matters. Standard error is first sent to where standard output
  // goes, which is the pipe being read, and only then is standard output discarded. The other way
  // round, both would be discarded.
  const std::string notes = test::shell(command + " 2>&1 >/dev/null");
  // Each part is searched for on its own, so the order of the messages is free. Paths appear as
  // they were given on the command line, hence the source directory in them.
  for (const std::string_view part : {
           "/tests/fixtures/jsonresume/fr.json:10:14: work[1].name: warning: the site holds the employer's "
           "name once, for all its languages: kept \"Scheldt Software\" (" VITAE_SOURCE_DIR
           "/tests/fixtures/jsonresume/en.json), not \"Scheldt Software SA\"\n",
           "from-jsonresume: left out, having no place in a site file (--left-out FILE keeps them as JSON "
           "Resume):\n" VITAE_SOURCE_DIR "/tests/fixtures/jsonresume/en.json:9:5: basics.url "
           "\"https://jonas.example.net\": the profile has "
           "no web address of its own\n",
           "/tests/fixtures/jsonresume/en.json:46:14: awards[0] \"Hackathon winner, 2014-11-01\": the site "
           "has "
           "no awards\n",
           "from-jsonresume: 3 values to fill in (each begins with \"TODO: \"):\n"
           "  line 14: languages[1].level: your level in Français\n"
           "  line 21: languages[3].url_name: the url_name of Klingon\n",
       })
    EXPECT_NE(notes.find(part), std::string::npos) << part << "\n---\n" << notes;
}

// A placeholder names what is missing once: a language without a name is called by where it stands.
TEST(FromJsonResume, PlaceholdersAreNeverNested) {
  // Three kinds of gap in one file: a language code whose name is not known, an entry with a level
  // but no name, and a name whose code is not known.
  const content::Conversion c = content::from_jsonresume(
      {{"eo", "eo.json", R"({"languages": [{"fluency": "Native"}, {"language": "Toki Pona"}]})"}});
  std::vector<std::string> values;
  // Four fields for each of three languages give twelve values, so the expected list reads in
  // groups of four.
  for (const auto& l : c.site.languages)
    for (const std::string* v : {&l.fields.url_name, &l.fields.lang, &l.fields.icon_alpha, &l.fields.level})
      values.push_back(*v);
  // languages[0] is the entry's path in the résumé, not its place in the site, where it is second
  // behind eo. The gaps of eo speak of its code, because a message built on its missing name would
  // hold one placeholder inside another.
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
  // Names are recognised in more than one language: Allemand gives de, and Anglais is taken as the
  // en of the command line. When English follows Anglais, en is already used, so the second entry
  // gets a placeholder for its url_name. A language that is not listed still stands at its place
  // on the command line, with its level to fill in.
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
    // Each file repeats the same list, so the expected order can come only from the command line
    // and the list, not from a difference between the files.
    for (const std::string& lang : c.langs)
      files.push_back({lang, lang + ".json", "{\"languages\": " + std::string(c.listed) + "}"});
    const content::Conversion conversion = content::from_jsonresume(files);
    std::vector<std::string> languages;
    for (std::size_t i = 0; i < conversion.site.languages.size(); ++i) {
      const content::Language& l = conversion.site.languages[i];
      EXPECT_EQ(l.id, static_cast<std::int32_t>(i + 1));
      // Joined into one line, so a failed comparison shows the code, the name and the level of
      // each language together.
      languages.push_back(l.fields.url_name + " " + l.fields.lang + " " + l.fields.level);
    }
    EXPECT_EQ(languages, c.expected);
    // The files' languages, and they alone, have the profile's texts.
    ASSERT_TRUE(conversion.site.profile);
    // Asserted because the loop below uses the same index for both lists.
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
    // Both fields are compared in each row, so a link written into both, or into the wrong one,
    // fails.
    EXPECT_EQ(p.github_link, c.source ? std::optional<std::string>(c.link) : std::nullopt);
    EXPECT_EQ(p.app_link, c.source ? std::nullopt : std::optional<std::string>(c.link));
  }
}

// What from_jsonresume refuses to convert: every error of every file, each where it stands.
std::string refusal(const std::vector<content::ResumeFile>& files) {
  // Turns the outcome into one text that a table can compare. A refusal that concerns a file gives
  // its message as it is, one that concerns the arguments is marked with "Failure: ", and a
  // conversion that went through reads "converted", which no row expects.
  try {
    content::from_jsonresume(files);
  } catch (const content::NotJsonResume& e) {
    return e.what();
  } catch (const content::Failure& e) {
    return std::string("Failure: ") + e.what();
  }
  return "converted";
}

// Each row is compared with the complete message, so an additional error would be noticed.
TEST(FromJsonResume, RefusesWhatItCannotReadSideBySide) {
  struct Case {
    std::string_view name;
    std::vector<content::ResumeFile> files;
    std::string_view message;
  };
  const Case cases[] = {
      {"sections of different lengths, at the later file's section",
       {{"en", "en.json", R"({"work": [{"name": "A"}, {"name": "B"}]})"},
        {"fr", "fr.json", "{\n  \"work\": [{}]}"}},
       "fr.json:2:11: work: 1 entry here but 2 entries in en.json: the files are read side by side, entry by "
       "entry; give each the same entries in the same order\n"},
      {"a section one file lacks, at the file",
       {{"en", "en.json", R"({"volunteer": [{"organization": "A"}]})"}, {"fr", "fr.json", "{}"}},
       "fr.json:1:1: volunteer: 0 entries here but 1 entry in en.json: the files are read side by side, "
       "entry "
       "by entry; give each the same entries in the same order\n"},
      {"not an object",
       {{"en", "list.json", "\n  []"}},
       "list.json:2:3: expected an object ({…}): a JSON Resume file holds one\n"},
      {"each file's errors, in the order of the files",
       {{"en", "a.json", "{\"basics\": "}, {"fr", "b.json", "{,}"}},
       "a.json:1:12: not valid JSON: the file ends before its value does (a {, [ or \" never closed, or "
       "nothing at all)\nb.json:1:2: not valid JSON (syntax error)\n"},
      {"a --lang that cannot be a url_name",
       {{"a b", "en.json", "{}"}},
       "Failure: --lang \"a b\": a language's url_name is 1 to 35 ASCII letters, digits, - and _, the first "
       "a "
       "letter or a digit (en, pt-BR)"},
      {"one language twice",
       {{"en", "a.json", "{}"}, {"en", "b.json", "{}"}},
       "Failure: --lang en is given twice (a.json, b.json)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.files), c.message);
  }
}

// A value of the wrong type is named where it stands, with what the format has there: converted with a
// warning when there is no doubt what it means, an error otherwise.
TEST(FromJsonResume, WrongTypesAreNamedWhereTheyStand) {
  struct Case {
    std::string_view name;
    std::string json;      // one file, en.json
    // No flag says which of the two it is. The word "warning:" in the text does, so a value that
    // changed sides would fail its row.
    std::string expected;  // its one error or warning
  };
  const std::string work = "{\n  \"work\": [\n    {\"name\": \"Acme\", ";
  // The line runs between one reading and several. The number 42 can only mean "42", and one text
  // for a list can only mean a list of one, so both are converted. "Python, Go; C" as keywords
  // could be one skill or three, so it is refused, with the list to write instead. true, null or a
  // nested list has no evident text and is refused too.
  const Case cases[] = {
      {"a text for a list of texts", work + R"("highlights": "Did things"}]})",
       "en.json:3:36: work[0].highlights: warning: a list of texts ([\"…\", \"…\"]) in JSON Resume, not one "
       "text: read as a list of one, [\"Did things\"]\n"},
      {"a number for a text", work + R"("summary": 42}]})",
       "en.json:3:33: work[0].summary: warning: a text in JSON Resume, not the number 42: read as \"42\"\n"},
      {"a year as a number, for a date", work + R"("startDate": 2019}]})",
       "en.json:3:35: work[0].startDate: warning: a text in JSON Resume, not the number 2019: read as "
       "\"2019\"\n"},
      {"one course for the list of courses", "{\"education\": [{\"courses\": \"Compilers\"}]}",
       "en.json:1:28: education[0].courses: warning: a list of texts ([\"…\", \"…\"]) in JSON Resume, not "
       "one "
       "text: read as a list of one, [\"Compilers\"]\n"},
      {"one keyword for the list of keywords", "{\"skills\": [{\"keywords\": \"Rust\"}]}",
       "en.json:1:26: skills[0].keywords: warning: a list of keywords ([\"…\", \"…\"]) in JSON Resume, not "
       "one text: read as a list of one, [\"Rust\"]\n"},
      // One skill or two? Keywords become skills' names, so a comma leaves it in doubt.
      {"keywords as one text with commas", "{\"projects\": [{\"keywords\": \"Python, Go; C\"}]}",
       "en.json:1:28: projects[0].keywords: expected a list of keywords ([\"…\", \"…\"]), found the text "
       "\"Python, Go; C\": each keyword names one skill; write [\"Python\", \"Go\", \"C\"]\n"},
      {"true for a text", work + R"("position": true}]})",
       "en.json:3:34: work[0].position: expected a text (\"…\"), found true\n"},
      {"an object for a list of objects", "{\"work\": {\"name\": \"Acme\"}}",
       "en.json:1:10: work: expected a list of objects ([{…}, …]), found an object\n"},
      {"a text for an entry", "{\"awards\": [\"Best paper\"]}",
       "en.json:1:13: awards[0]: expected an award ({…}), found the text \"Best paper\"\n"},
      {"a list for an object", "{\"basics\": []}",
       "en.json:1:12: basics: expected an object ({…}), found a list\n"},
      {"null in a list of texts", work + R"("highlights": ["a", null]}]})",
       "en.json:3:42: work[0].highlights[1]: expected a text (\"…\"), found null\n"},
      {"a list in a list of texts", work + R"("highlights": [["a"]]}]})",
       "en.json:3:37: work[0].highlights[0]: expected a text (\"…\"), found a list\n"},
      {"a date in words", work + R"("endDate": "March 2019"}]})",
       "en.json:3:33: work[0].endDate: expected a date (\"2019-03-01\", \"2019-03\" or \"2019\"), found the "
       "text \"March 2019\"\n"},
      {"a date that is no day", work + R"("startDate": "2019-13"}]})",
       "en.json:3:35: work[0].startDate: 2019-13: no such day in the calendar\n"},
      {"a key given twice", "{\"basics\": {\"name\": \"Ada\",\n  \"name\": \"Ada L.\"}}",
       "en.json:2:3: basics.name: key given twice in one object (first at line 1, column 13): JSON leaves "
       "open which one counts; remove one\n"},
      {"a character the database cannot store", "{\"basics\": {\"name\": \"A\\u0000B\"}}",
       "en.json:1:21: basics.name: a text cannot hold the character U+0000 (\\u0000)\n"},
      // A wrong type in what has no place in the site stops the conversion too: the schema would refuse it.
      {"in a section left out", "{\"awards\": [{\"date\": \"yesterday\"}]}",
       "en.json:1:22: awards[0].date: expected a date (\"2019-03-01\", \"2019-03\" or \"2019\"), found the "
       "text "
       "\"yesterday\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // Either way out is compared with the same expected text. A row that converts without a
      // warning gives an empty text and fails, so a value cannot be accepted silently.
      const content::Conversion conversion = content::from_jsonresume({{"en", "en.json", c.json}});
      EXPECT_EQ(content::format_problems("en.json", conversion.warnings.at(0)), c.expected);
    } catch (const content::NotJsonResume& e) {
      EXPECT_EQ(e.what(), c.expected);
      // The count must agree with the single line of the message, since the command reports this
      // number to its user.
      EXPECT_EQ(e.errors(), 1u);
    }
  }
}

// What a value converted with a warning becomes in the site.
TEST(FromJsonResume, AValueConvertedIsUsedAsTheFormatHasIt) {
  // Five values of the wrong type in one file, each of a kind the table above converts with a
  // warning.
  const content::Conversion c =
      content::from_jsonresume({{"en", "en.json",
                                 R"({"work": [{"summary": 42, "highlights": "Did things", "startDate": 2019}],
            "education": [{"courses": "Compilers"}], "skills": [{"keywords": "Rust"}]})"}});
  // The number has become the summary's text, and the single highlight follows it as a line of its
  // own, as a proper list would.
  EXPECT_EQ(c.site.experience.at(0).texts.at(0).fields.job_description, "42\nDid things");
  // A year alone stands for its first day.
  EXPECT_EQ(content::day_text(*c.site.experience.at(0).fields.start_year), "2019-01-01");
  EXPECT_EQ(c.site.education.at(0).texts.at(0).fields.school_options, "Compilers");
  EXPECT_EQ(c.site.categories.at(0).skills.at(0).fields.skill, "Rust");
  // One warning for each of the summary, the highlights, the start date, the courses and the
  // keywords.
  EXPECT_EQ(c.warnings.at(0).size(), 5u);
}

// Every value of every key JSON Resume has ends up in the site or in what was left out, which is JSON
// Resume again: nothing is dropped without a word.
TEST(FromJsonResume, EveryValueIsPlacedOrLeftOut) {
  // clang-format off
  const std::string json = R"({
    "$schema": "https://example.org/schema.json",
    "basics": {"name": "v01", "label": "v02", "image": "v03", "email": "v04", "phone": "v05", "url": "v06",
      "summary": "v07", "location": {"address": "v08", "postalCode": "v09", "city": "v10",
      "countryCode": "v11", "region": "v12"}, "profiles": [{"network": "v13", "username": "v14", "url": "v15"}]},
    "work": [{"name": "v16", "location": "v17", "description": "v18", "position": "v19", "url": "v20",
      "startDate": "2001", "endDate": "2002", "summary": "v21", "highlights": ["v22"]}],
    "volunteer": [{"organization": "v23", "position": "v24", "url": "v25", "startDate": "2003",
      "endDate": "2004", "summary": "v26", "highlights": ["v27"]}],
    "education": [{"institution": "v28", "url": "v29", "area": "v30", "studyType": "v31", "startDate": "2005",
      "endDate": "2006", "score": "v32", "courses": ["v33"]}],
    "awards": [{"title": "v34", "date": "2007", "awarder": "v35", "summary": "v36"}],
    "certificates": [{"name": "v37", "date": "2008", "url": "v38", "issuer": "v39"}],
    "publications": [{"name": "v40", "publisher": "v41", "releaseDate": "2009", "url": "v42",
      "summary": "v43"}],
    "skills": [{"name": "v44", "level": "v45", "keywords": ["v46"]}],
    "languages": [{"language": "v47", "fluency": "v48"}],
    "interests": [{"name": "v49", "keywords": ["v50"]}],
    "references": [{"name": "v51", "reference": "v52"}],
    "projects": [{"name": "v53", "description": "v54", "highlights": ["v55"], "keywords": ["v56"],
      "startDate": "2010", "endDate": "2011", "url": "v57", "roles": ["v58"], "entity": "v59", "type": "v60"}],
    "meta": {"canonical": "v61", "version": "v62", "lastModified": "v63"},
    "x-own": {"note": "v64"}
  })";
  // clang-format on
  const content::Conversion c = content::from_jsonresume({{"en", "en.json", json}});
  // Searched as written text and not field by field, so a value counts as kept wherever the
  // conversion put it, even joined with others in one field.
  const std::string site = content::write_site(c.site);
  for (int n = 1; n <= 64; ++n) {
    // Padded to two digits, so v01 to v09 cannot be found by chance inside a longer number, as v1
    // would be inside v10.
    const std::string value = (n < 10 ? "v0" : "v") + std::to_string(n);
    SCOPED_TRACE(value);
    // The site is searched without quotes, because a value may stand there unquoted or inside a
    // joined text. The fragment is JSON, where the value must be a complete text, so the quotes
    // are part of the search.
    EXPECT_TRUE(site.find(value) != std::string::npos ||
                c.left_out.find('"' + value + '"') != std::string::npos);
  }
  // Dates cannot carry a v-number, so each has a year of its own. In the site a bare year appears
  // as its first of January.
  for (const std::string_view year : {"2001", "2002", "2003", "2004", "2005", "2006", "2011"})
    EXPECT_NE(site.find(std::string(year) + "-01-01"), std::string::npos) << year;
  // What is left out keeps its own spelling, so the bare year is expected in quotes. 2010 is the
  // project's start, for which the site has no field.
  for (const std::string_view date : {"2007", "2008", "2009", "2010"})
    EXPECT_NE(c.left_out.find('"' + std::string(date) + '"'), std::string::npos) << date;
  // The fragment is JSON Resume itself, under the file's url_name, with nothing of the site in it.
  const content::JsonRead fragment = content::read_json(c.left_out);
  ASSERT_EQ(fragment.error, "");
  // Asserted because the next lines take the first member. One file was converted, so there is one
  // key.
  ASSERT_EQ(fragment.root.members.size(), 1u);
  EXPECT_EQ(fragment.root.members[0].key, "en");
  content::JsonValue resume = fragment.root.members[0].value;
  // Built from the whole fragment and not from the résumé inside it, because the offsets in its
  // values count from the beginning of that text.
  const content::LineIndex lines(c.left_out);
  const content::FormatCheck check = content::check_format(resume, lines);
  EXPECT_EQ(content::format_problems("left-out.json", check.errors), "");
  // Two values the site took, the name and a project's keyword, must not be in the fragment as
  // well. The search above would accept a value that stood in both.
  EXPECT_EQ(c.left_out.find("v01"), std::string::npos);
  EXPECT_EQ(c.left_out.find("v56"), std::string::npos);
}

// Entry by entry, by the entry's own name, with the reason; a key the format does not know is one too, with
// the key it most likely meant.
TEST(FromJsonResume, WhatHasNoPlaceIsListedEntryByEntry) {
  // The second job loses nothing and stands between two that do, so the fragment must keep its
  // place. The 200 letters at the end are there to be cut when the value is shown.
  const std::string json =
      "{\n"
      "  \"awards\": [{\"title\": \"Best student paper\", \"date\": \"2019\"},\n"
      "             {\"awarder\": \"ACM\"}],\n"
      "  \"work\": [{\"name\": \"Acme\", \"hightlights\": [\"Shipped\"]}, {\"name\": \"B\"},\n"
      "           {\"url\": \"https://b.example\"}],\n"
      "  \"basic\": {\"name\": \"" +
      std::string(200, 'x') + "\"}\n}";
  const content::Conversion c = content::from_jsonresume({{"en", "en.json", json}});
  std::string lines;
  for (const content::Unplaced& u : c.unplaced.at(0))
    lines += content::format_place("en.json", u.at, u.path + " " + u.what) + ": " + u.why + "\n";
  // The long value is cut after 80 characters. Its opening, {"name": ", takes ten of them, so 70
  // letters remain before the ellipsis. A list with one text is shown as that text, as for
  // "Shipped".
  EXPECT_EQ(
      lines,
      "en.json:2:14: awards[0] \"Best student paper, 2019\": the site has no awards\n"
      "en.json:3:14: awards[1] {\"awarder\": \"ACM\"}: the site has no awards\n"
      "en.json:4:29: work[0].hightlights \"Shipped\": not a key of a work entry in JSON Resume (did you "
      "mean highlights?)\n"
      "en.json:5:13: work[2].url \"https://b.example\": an experience has no web address\n"
      "en.json:6:3: basic {\"name\": \"" +
          std::string(70, 'x') + "…: not a section of JSON Resume (did you mean basics?)\n");
  // At their places in the file: the entry between, which lost nothing, as {}.
  EXPECT_NE(
      c.left_out.find("\"work\": [\n      {\n        \"hightlights\": [\n          \"Shipped\"\n        ]\n"
                      "      },\n      {},\n      {\n        \"url\": \"https://b.example\"\n      }\n    ]"),
      std::string::npos)
      << c.left_out;
}

// The site holds some values once for all its languages: the first file's that gives one is kept, and each
// other file's that differs is named, with both values.
TEST(FromJsonResume, NamesHeldOnceSayWhichWasKept) {
  struct Case {
    std::string_view name;
    std::string ar, fr;    // two files' texts, the Arabic one first
    std::string expected;  // the French file's warnings
  };
  // Values are compared by meaning where they have one: 2019-03 and 2019-03-01 are the same day,
  // and keywords in another order are the same skills, so neither gives a warning. Columns count
  // characters and not bytes. In the second row the end date is at column 40 although the è before
  // it takes two bytes.
  const Case cases[] = {
      {"the full name, in each script", R"({"basics": {"name": "ليلى حداد"}})",
       R"({"basics": {"name": "Leïla Haddad"}})",
       "fr.json:1:21: basics.name: warning: the site holds the full name once, for all its languages: kept "
       "\"ليلى حداد\" (ar.json), not \"Leïla Haddad\"\n"},
      {"an employer, a school, dates", R"({"work": [{"name": "الأرز", "endDate": "2020"}],
           "education": [{"institution": "جامعة"}]})",
       R"({"work": [{"name": "Cèdre", "endDate": "2021"}], "education": [{"institution": "Université"}]})",
       "fr.json:1:20: work[0].name: warning: the site holds the employer's name once, for all its languages: "
       "kept \"الأرز\" (ar.json), not \"Cèdre\"\n"
       "fr.json:1:40: work[0].endDate: warning: the site holds the end date once, for all its languages: "
       "kept "
       "\"2020\" (ar.json), not \"2021\"\n"
       "fr.json:1:80: education[0].institution: warning: the site holds the school's name once, for all its "
       "languages: kept \"جامعة\" (ar.json), not \"Université\"\n"},
      {"the same day, written otherwise", R"({"work": [{"startDate": "2019-03"}]})",
       R"({"work": [{"startDate": "2019-03-01"}]})", ""},
      {"only the later file gives it: kept, and nothing to say", R"({"basics": {}})",
       R"({"basics": {"email": "l@example.org"}})", ""},
      {"a level", R"({"languages": [{"language": "French", "fluency": "C1"}]})",
       R"({"languages": [{"language": "French", "fluency": "Courant"}]})",
       "fr.json:1:50: languages[0].fluency: warning: the site holds the level in each language once, for all "
       "its languages: kept \"C1\" (ar.json), not \"Courant\"\n"},
      {"skills: one translated, one added", R"({"skills": [{"name": "ب", "keywords": ["Go", "قواعد"]}]})",
       R"({"skills": [{"name": "Bases", "keywords": ["Go", "Bases", "Redis"]}]})",
       "fr.json:1:50: skills[0].keywords[1]: warning: the site holds each skill's name once, for all its "
       "languages: kept \"قواعد\" (ar.json), not \"Bases\"\n"
       "fr.json:1:59: skills[0].keywords[2]: warning: the site holds each skill's name once, for all its "
       "languages: \"Redis\" is not among the keywords of ar.json here, which are kept\n"},
      {"a project's keywords in another order: the same skills",
       R"({"projects": [{"keywords": ["Go", "C"]}]})", R"({"projects": [{"keywords": ["C", "Go"]}]})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const content::Conversion conversion =
        content::from_jsonresume({{"ar", "ar.json", c.ar}, {"fr", "fr.json", c.fr}});
    // The leading file's values are the ones kept, so nothing is to be said about it in these
    // rows, whatever the second file holds.
    EXPECT_EQ(content::format_problems("ar.json", conversion.warnings.at(0)), "");
    EXPECT_EQ(content::format_problems("fr.json", conversion.warnings.at(1)), c.expected);
  }
  // The row above shows only that no warning is given when just the later file has an address.
  // This shows that the address is in fact used.
  const content::Conversion c =
      content::from_jsonresume({{"ar", "ar.json", R"({"basics": {}})"},
                                {"fr", "fr.json", R"({"basics": {"email": "l@example.org"}})"}});
  EXPECT_EQ(c.site.profile->fields.email, "l@example.org");
}

// A skill two groups of one file list is the first group's; the second is told.
TEST(FromJsonResume, ASkillInTwoGroupsIsTheFirstGroups) {
  const content::Conversion c = content::from_jsonresume(
      {{"en", "en.json", R"({"skills": [{"keywords": ["Go"]}, {"keywords": ["SQL", "Go"]}]})"}});
  // Go stays with the first group and is dropped from the second, which keeps SQL, so each has one
  // skill. The warning points at the second mention, column 56, where the owner can take it out.
  EXPECT_EQ(c.site.categories.at(0).skills.size(), 1u);
  EXPECT_EQ(c.site.categories.at(1).skills.size(), 1u);
  EXPECT_EQ(
      content::format_problems("en.json", c.warnings.at(0)),
      "en.json:1:56: skills[1].keywords[1]: warning: \"Go\" is a skill of an earlier group already: the "
      "site holds each skill once, in the first group that lists it\n");
}

// Files made to hurt the reader: each ends in one error, where the trouble is.
TEST(FromJsonResume, HostileFilesEndInAnErrorWithAPlace) {
  struct Case {
    std::string_view name;
    std::string json;
    std::string expected;
  };
  // The depth follows from the numbers. The outer object is level 1 and the first bracket, at
  // column 10, is level 2, so level 64 is at column 72 and the refused one at 73. Columns count
  // characters here too: the byte FF is at 14, after an é of two bytes. The row of zeros is built
  // from a count, since a literal would end at its first zero.
  const Case cases[] = {
      {"nesting past the bound", "{\"meta\": " + std::string(100, '[') + std::string(100, ']') + "}",
       "h.json:1:73: nested deeper than 64 levels (lists and objects inside each other)\n"},
      {"bytes that are not UTF-8, in a text", "{\"basics\": {\n  \"name\": \"L\xC3\xA9\xFF\"}}",
       "h.json:2:14: not valid UTF-8: a JSON text is UTF-8 throughout\n"},
      {"an overlong form", "{\"basics\": {\"name\": \"\xC0\xAF\"}}",
       "h.json:1:22: not valid UTF-8: a JSON text is UTF-8 throughout\n"},
      {"a raw control character", "{\"basics\": {\"name\": \"a\tb\"}}",
       "h.json:1:23: not valid JSON: a raw control character (U+0009) in a text: write it as an escape (\\t, "
       "\\n, \\u001B)\n"},
      {"half a surrogate pair", "{\"basics\": {\"name\": \"\\ud83d\"}}",
       "h.json:1:22: not valid JSON: \\ud83d is half of a surrogate pair, no character: write both halves "
       "(\\ud83d\\ude00) or the character itself\n"},
      {"a comma before the end", "{\"skills\": [{},]}",
       "h.json:1:16: not valid JSON: a comma before this ], which JSON does not allow\n"},
      {"single quotes", "{'basics': {}}",
       "h.json:1:2: not valid JSON: a text is written in double quotes (\"…\"), not single ones\n"},
      {"a comment", "{\n  // mine\n}", "h.json:2:3: not valid JSON: JSON has no comments\n"},
      {"an empty file", "",
       "h.json:1:1: not valid JSON: the file ends before its value does (a {, [ or \" "
       "never closed, or nothing at all)\n"},
      {"a second value", "{}\n{}",
       "h.json:2:1: not valid JSON: something after the value, where a file holds "
       "one\n"},
      {"zeros", std::string(1000, '\0'),
       "h.json:1:1: not valid JSON: a raw control character (U+0000) in a "
       "text: write it as an escape (\\t, \\n, \\u001B)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole refusal is compared, so a file that set off a second error after the first would
    // fail.
    EXPECT_EQ(refusal({{"en", "h.json", c.json}}), c.expected);
  }
  // A huge text is read, and shown cut where it is quoted.
  const content::Conversion c = content::from_jsonresume(
      {{"en", "h.json", "{\"basics\": {\"url\": \"" + std::string(8 << 20, 'x') + "\"}}"}});
  // The file holds a text of 8 MiB, which is 8,388,608 letters. The message shows 80 of them
  // between the quotes, so its size does not grow with the file's.
  EXPECT_EQ(c.unplaced.at(0).at(0).what, "\"" + std::string(80, 'x') + "…\"");
}

// A low bound is passed in, so the refusal can be tested with a text of 203 bytes.
TEST(JsonDocument, TooManyValuesAreRefusedBeforeTheyAreBuilt) {
  // A list of 101 zeros: one at the start and a hundred from the loop. Together with the list
  // itself that is 102 values.
  std::string many = "[0";
  for (int i = 0; i < 100; ++i) many += ",0";
  many += "]";
  const content::JsonRead read = content::read_json(many, {.values = 50});
  EXPECT_EQ(read.error, "holds more than 50 values, where a résumé needs a few thousand");
  // The zeros stand at offsets 1, 3, 5 and so on, the fiftieth at 99. Offset 100 is right behind
  // it, so reading stopped there and not at the end of the text.
  EXPECT_EQ(read.error_at, 100u);
  // The same text passes under a higher bound, so it was the count that was refused and not the
  // form.
  EXPECT_EQ(content::read_json(many, {.values = 200}).error, "");
}

// The place of every value and key, and the text of a number as written, through escapes and multi-byte
// characters; and written back, the same value.
TEST(JsonDocument, EveryValueKnowsWhereItBegins) {
  // Starts with a byte order mark of three bytes and mixes an escaped quote in a key, an escaped
  // é, a raw é and two numbers that a conversion to a number type would change.
  const std::string text =
      "\xEF\xBB\xBF{\"k\\\"ey\": [1.50, \"\\u00e9\\\\\", true, null, {\"\xC3\xA9\": -0}], \"z\": {}}";
  const content::JsonRead read = content::read_json(text);
  ASSERT_EQ(read.error, "");
  const content::JsonValue& root = read.root;
  // Offsets count bytes of the text as given, with the mark included, so the root object is at 3
  // and its first key at 4. Were the mark not counted, each place after it would be three short.
  EXPECT_EQ(root.at, 3u);
  ASSERT_EQ(root.members.size(), 2u);
  EXPECT_EQ(root.members[0].key, "k\"ey");
  EXPECT_EQ(root.members[0].key_at, 4u);
  const auto& list = root.members[0].value.items;
  ASSERT_EQ(list.size(), 5u);
  // Cutting the original text at the recorded offset must give the value as it was written, which
  // a comparison with a bare number would show less plainly.
  EXPECT_EQ(text.substr(list[0].at, 4), "1.50");
  // The digits are kept as text. As a number this would become 1.5 and lose its zero, just as -0
  // below could lose its sign.
  EXPECT_EQ(list[0].text, "1.50");
  // Texts are held decoded, unlike numbers: the escape has become the letter, and the doubled
  // backslash a single one.
  EXPECT_EQ(list[1].text, "é\\");
  EXPECT_EQ(text.substr(list[2].at, 4), "true");
  EXPECT_EQ(text.substr(list[3].at, 4), "null");
  EXPECT_EQ(list[4].members.at(0).key_at, list[4].at + 1);
  EXPECT_EQ(list[4].members.at(0).value.text, "-0");
  EXPECT_EQ(text.substr(root.members[1].key_at, 3), "\"z\"");
  // Written back, the letter stands as itself and not as an escape, and the mark is gone. Passing
  // false keeps the result on one line.
  EXPECT_EQ(content::write_json(root, false),
            "{\"k\\\"ey\": [1.50, \"é\\\\\", true, null, {\"é\": -0}], \"z\": {}}");
}

}  // namespace

// The same mark through the whole conversion: it is neither a syntax error nor part of the first
// key.
TEST(FromJsonResume, AByteOrderMarkIsNoPartOfTheFile) {
  const auto conversion =
      content::from_jsonresume({{"en", "en.json", "\xEF\xBB\xBF{\"basics\": {\"name\": \"Ada\"}}"}});
  // The profile is optional, so it must be known to be there before it is dereferenced.
  ASSERT_TRUE(conversion.site.profile);
  EXPECT_EQ(conversion.site.profile->fields.full_name, "Ada");
}

// The command as the owner runs it: on any error, nothing on standard output and no --left-out file; the
// left-out file only beside a site file; inputs that are no file end in a message.
TEST(FromJsonResume, TheCommandWritesNothingOnAnError) {
  // mkdtemp replaces the six X in the array itself, so this must be writable memory and not a
  // pointer to a literal. Each run gets a directory of its own.
  char dir_template[] = "/tmp/vitae-jsonresume-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  // The variable set in front of the command lowers the size limit to 1 MiB for that run, so the
  // endless device is given up after little reading.
  const std::string tool = "VITAE_CONTENT_MAX_MIB=1 '" VITAE_CONTENT_BINARY "' from-jsonresume ";
  // Each stream is a temporary that closes at the end of its statement, so the content is on disk
  // before the tool is started.
  std::ofstream(dir + "/good.json") << R"({"basics": {"name": "Ada", "url": "https://ada.example"}})";
  std::ofstream(dir + "/bad.json") << "{\n  \"work\": [{\"highlights\": true}]\n}";
  std::ofstream(dir + "/site.yaml") << "languages: []\n";
  test::shell("mkfifo '" + dir + "/fifo'");
  struct Case {
    std::string_view name;
    std::string args;
    // The rows expect 1 when reading or writing fails and 2 when the arguments themselves cannot
    // be right.
    int status;
    std::string_view out;  // all of standard output, or its beginning when it ends in "…"
    std::string_view err;  // a part of standard error
    bool left_out;         // whether left.json is there afterwards
  };
  // The ./ before two of the names shows that another spelling of the same file is recognised. In
  // the FIFO row the tool runs in the background, because opening a FIFO to read waits for a
  // writer. printf is that writer, and wait $! then hands back the tool's own exit status instead
  // of printf's.
  const Case cases[] = {
      {"a type error", "--lang en bad.json --left-out left.json", 1, "",
       "bad.json:2:27: work[0].highlights: expected a list of texts ([\"…\", \"…\"]), found true\n"
       "vitae-content: 1 error in the JSON Resume files; nothing written\n",
       false},
      {"the left-out file beside the site file", "--lang en good.json --left-out left.json", 0, "# yaml…",
       "good.json:1:28: basics.url \"https://ada.example\": the profile has no web address of its own\n",
       true},
      {"a left-out file that cannot be written", "--lang en good.json --left-out missing/left.json", 1, "",
       "cannot write into the directory missing: No such file or directory (from-jsonresume writes "
       "left.json.partial there",
       false},
      {"a left-out file that is one of the résumés", "--lang en good.json --left-out ./good.json", 2, "",
       "--left-out ./good.json is one of the JSON Resume files read", false},
      {"a left-out file that is the site file of --update",
       "--update site.yaml --lang en good.json --left-out ./site.yaml", 2, "",
       "--left-out ./site.yaml is the site file of --update", false},
      {"standard output for the left-out", "--lang en good.json --left-out -", 2, "",
       "--left-out takes a file: standard output holds the site file", false},
      {"--left-out twice", "--lang en good.json --left-out a --left-out b", 2, "", "--left-out is given once",
       false},
      {"a FIFO, read to its end", "--lang en fifo & printf '{\"basics\": [' > fifo; wait $!", 1, "",
       "fifo:1:13: not valid JSON: the file ends before its value does", false},
      {"an endless device", "--lang en /dev/zero", 1, "", "/dev/zero: larger than 1 MiB", false},
      {"a directory", "--lang en .", 1, "", ".: Is a directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each row, as the file written by a successful row would otherwise look like
    // the output of the next one.
    test::shell("rm -f '" + dir + "/left.json'");
    int status = 0;
    // The tool runs inside the directory, so the rows can use bare file names and the messages
    // show them that way. The parentheses make the redirection cover the whole row, background job
    // included.
    const std::string out =
        test::shell("cd '" + dir + "' && (" + tool + c.args + ") 2>'" + dir + "/err'", &status);
    const std::string err = test::shell("cat '" + dir + "/err'");
    EXPECT_EQ(status, c.status) << err;
    // The ellipsis takes three bytes in UTF-8, and those three are cut off to leave the beginning
    // that is compared.
    if (c.out.ends_with("…"))
      EXPECT_TRUE(out.starts_with(c.out.substr(0, c.out.size() - 3))) << out;
    else
      EXPECT_EQ(out, c.out);
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    // The shell prints yes only if the file is there, so an empty answer means it was not written.
    EXPECT_EQ(test::shell("test -e '" + dir + "/left.json' && echo yes"), c.left_out ? "yes\n" : "");
  }
  // Run once more because the rows after the successful one have removed its file. This time the
  // content is checked and not just its presence.
  test::shell("cd '" + dir + "' && " + tool + "--lang en good.json --left-out left.json >/dev/null 2>&1");
  EXPECT_EQ(test::shell("cat '" + dir + "/left.json'"),
            "{\n  \"en\": {\n    \"basics\": {\n      \"url\": \"https://ada.example\"\n    }\n  }\n}\n");
  // The checks in this test record a failure and go on, so the directory is removed even when a
  // row fails.
  test::shell("rm -rf '" + dir + "'");
}
