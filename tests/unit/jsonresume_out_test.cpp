/*
 * Holds the conversion to JSON Resume to being undone by the conversion back. A site is read from
 * YAML, given the ids a publish would give it, written as one document per language, held against
 * the schema and read back side by side, and the two sites are compared as written text. Further
 * tests pin where single fields go in a document, and how the "vitae" member, which carries what
 * JSON Resume has no place for, is read back, refused or passed by. The helpers run in a fixed
 * order: the text is checked, then numbered, then converted, because ids travel in that member.
 */
#include "content/jsonresume_out.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "content/check.hpp"
#include "content/failure.hpp"
#include "content/jsonresume.hpp"
#include "content/write.hpp"
#include "support/jsonresume_schema.hpp"
#include "support/process.hpp"

namespace {

namespace json = boost::json;

// The expectation does not stop the test, so a site with problems is still returned and later
// checks run on it. The name site.yaml is only a label for the message, whatever file the text
// came from.
content::Site checked(const std::string& text) {
  content::ReadResult r = content::read_and_check(text);
  EXPECT_TRUE(r.problems.empty()) << content::format_problems("site.yaml", r.problems);
  return std::move(r.site);
}

// The ids a publish into an empty database gives a file without them: positions, the skills counted
// across the categories first.
content::Site numbered(content::Site site) {
  // Generic, because each section has its own entry type. An id the file gives is kept, and
  // another entry takes its position counted from 1, so the second entry gets 2 even if the first
  // was given 40.
  const auto number = [](auto& list) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (!list[i].id_given) list[i].id = static_cast<std::int32_t>(i + 1);
  };
  number(site.languages);
  number(site.education);
  number(site.experience);
  number(site.projects);
  number(site.categories);
  // One counter runs through the groups and then the loose skills. With groups of two and three
  // skills and one loose skill, the ids are 1 and 2, 3 to 5, then 6. Unlike the lists above, a
  // given skill id is overwritten here.
  std::int32_t skill = 0;
  for (auto& c : site.categories)
    for (auto& s : c.skills) s.id = ++skill;
  for (auto& s : site.skills) s.id = ++skill;
  return site;
}

// Each language's document, valid JSON Resume, read back side by side.
content::Conversion there_and_back(const content::Site& site, const std::vector<std::string>& languages) {
  // The files keep the order of the languages passed in. That order counts, because the first file
  // is the one whose value is kept where the site holds something once for all languages.
  std::vector<content::ResumeFile> files;
  for (const std::string& l : languages) {
    const content::ResumeOut out = content::to_jsonresume(site, l);
    // A schema problem is recorded and the loop goes on, so one run shows the problems of each
    // language as well as what the conversion back makes of them.
    const std::vector<std::string> problems = test::jsonresume_problems(out.text);
    EXPECT_TRUE(problems.empty()) << l << ": " << ::testing::PrintToString(problems);
    files.push_back({l, l + ".json", out.text});
  }
  return content::from_jsonresume(files);
}

// The check the documents are held to refuses what the schema does, so that a document it passes is one a
// JSON Resume validator passes.
TEST(JsonResumeSchema, RefusesWhatTheSchemaRefuses) {
  struct Case {
    std::string_view document;
    // Compared as a beginning, not as the whole message, so a row may stop before the wording that
    // follows.
    std::string_view problem;  // empty: valid
  };
  // The "vitae" member is valid inside basics and meta but refused at the top level of a document.
  // For dates, 2019 and 2019-06 pass, while 2019-3-1 fails for its single digits, 0999-12-31 for
  // its year and infinity for not being a date. The converter has to steer round these same
  // limits, which the field table further down shows.
  const Case cases[] = {
      {R"({"basics": {"name": "A", "vitae": {"any": [1]}}, "meta": {"vitae": {}}})", ""},
      {R"({"work": [{"startDate": "2019", "endDate": "2019-06"}, {"startDate": "2999-12-31"}]})", ""},
      {R"({"vitae": {}})", "vitae: not a member of a JSON Resume document"},
      {R"({"work": {"name": "A"}})", "work: an array, not {\"name\":\"A\"}"},
      {R"({"work": [{"startDate": "2019-3-1"}]})", "work[0].startDate: a date of the iso8601 definition"},
      {R"({"education": [{"endDate": "0999-12-31"}]})",
       "education[0].endDate: a date of the iso8601 definition"},
      {R"({"projects": [{"endDate": "infinity"}]})", "projects[0].endDate: a date of the iso8601 definition"},
      {R"({"basics": {"email": "a at b"}})", "basics.email: an e-mail address"},
      {R"({"projects": [{"url": "apps/x"}]})", "projects[0].url: a URI"},
      {R"({"projects": [{"url": "https://x.example/a b"}]})", "projects[0].url: a URI"},
      {R"({"projects": [{"highlights": "Did things"}]})", "projects[0].highlights: an array"},
      {R"({"skills": [{"keywords": ["C", 3]}]})", "skills[0].keywords[1]: a string, not 3"},
      {R"({"languages": ["English"]})", "languages[0]: an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    const std::vector<std::string> problems = test::jsonresume_problems(c.document);
    if (c.problem.empty()) {
      // A gtest message is built only when its expectation fails, so front() is not reached on an
      // empty list.
      EXPECT_TRUE(problems.empty()) << problems.front();
    } else {
      // Asserted because the next line reads the first element. It also holds each bad document to
      // a single problem, so one mistake may not be reported twice.
      ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
      EXPECT_TRUE(problems[0].starts_with(c.problem)) << problems[0];
    }
  }
}

// The inverse of from-jsonresume: what every language's document gives back is the site, to its last
// field, id and empty text; nothing is listed as left out, and no value differs between the documents.
TEST(ToJsonResume, EverySiteComesBackWholeFromItsLanguagesDocuments) {
  struct Case {
    std::string_view name;
    std::string file;
    // Also the order in which the documents are handed back, so the first one named plays the part
    // of the leading file.
    std::vector<std::string> languages;
  };
  // The awkward site stands here twice with its languages turned round. A value that survived only
  // because its language happened to come first would be lost in one of the two rows.
  const Case cases[] = {
      {"the demo", "content/demo.yaml", {"en", "fr"}},
      {"right to left first, English only spoken", "tests/node/fixtures/rtl.yaml", {"ar", "fr"}},
      {"awkward values, a spoken-only language with texts",
       "tests/fixtures/jsonresume/awkward-site.yaml",
       {"en", "de-CH", "it"}},
      {"the same in another order of languages",
       "tests/fixtures/jsonresume/awkward-site.yaml",
       {"it", "de-CH", "en"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The documents carry ids and the conversion back yields them, so the original needs its ids
    // before the comparison. Without numbering, a site file that gives none would differ from its
    // own round trip.
    const content::Site site = numbered(checked(test::source_text(c.file)));
    const content::Conversion back = there_and_back(site, c.languages);
    // Both sites go through the same writer and are compared as text, so a failure shows the
    // differing lines.
    EXPECT_EQ(content::write_site(back.site), content::write_site(site));
    for (const auto& unplaced : back.unplaced) EXPECT_TRUE(unplaced.empty()) << unplaced.front().path;
    // Warnings are kept per file in the order of the files, so index f names the language as well.
    for (std::size_t f = 0; f < back.warnings.size(); ++f)
      EXPECT_TRUE(back.warnings[f].empty()) << content::format_problems(c.languages[f], back.warnings[f]);
    // Looks for the member alone: its content belongs to the site and must not turn up among the
    // values left out.
    EXPECT_EQ(back.left_out.find("vitae"), std::string::npos) << back.left_out;
  }
}

// An entry's English texts, the first.
template <class E>
auto& en(E& entry) {
  // Yields a reference, so a case that assigns through it changes the site itself. at() throws
  // where the entry has no texts. English is first because the base site below lists it first.
  return entry.texts.at(0).fields;
}

// Each site field where JSON Resume keeps its like, split as from-jsonresume joins it; what would not come
// back as it is, in the entry's "vitae" member instead.
TEST(ToJsonResume, PutsEachFieldWhereJsonResumeKeepsIt) {
  // One entry per section and no ids, so numbering gives each entry 1 and the French language 2.
  // That is where the "id" values in the expected JSON come from. The empty texts are there for
  // both languages so that an entry does not count as untranslated.
  const std::string base = R"(languages:
  - {url_name: en, lang: English, icon_alpha: gb, level: Native}
  - {url_name: fr, lang: Français, icon_alpha: fr, level: B2}
profile:
  email: ada@example.org
  texts:
    en: {title: Developer}
    fr: {title: Développeuse}
education:
  - {school: ETH, texts: {en: {}, fr: {}}}
experience:
  - {enterprise: Tide, start_year: 2019-03-01, texts: {en: {}, fr: {}}}
projects:
  - {texts: {en: {title: Tides}, fr: {title: Marées}}}
)";
  struct Case {
    std::string_view name;
    // A plain function pointer, so a case's lambda can capture nothing and works only on the site
    // it is passed.
    void (*change)(content::Site&);
    std::string_view pointer;   // into the English document
    std::string_view expected;  // as JSON; empty where the document has nothing
  };
  // A value is split only where joining gives it back. "Master, Computer Science, minor in Law" is
  // cut at its first comma, into the kind "Master" and the area "Computer Science, minor in Law".
  // "Chess, , Go" has an empty name in the middle, so it stays one interest under its whole text.
  // For the same reason a description with an empty line stays a whole summary. The expected text
  // also fixes the order of the keys, since serialize writes them as the object holds them.
  const Case cases[] = {
      {"a description's lines: a summary, then highlights",
       [](content::Site& s) {
         // Cut at line ends: the first line is the summary and the other two become highlights, in
         // their order.
         en(s.experience[0]).job_description = "Ran it.\nHalved alerts\nWrote runbooks";
       },
       "/work/0",
       R"({"name":"Tide","startDate":"2019-03-01","summary":"Ran it.",)"
       R"("highlights":["Halved alerts","Wrote runbooks"],"vitae":{"id":1}})"},
      {"an empty line stays in a whole summary",
       [](content::Site& s) { en(s.projects[0]).description = "One.\n\nThree."; }, "/projects/0/description",
       R"("One.\n\nThree.")"},
      {"a speciality: its kind and its area",
       [](content::Site& s) { en(s.education[0]).speciality = "Master, Computer Science, minor in Law"; },
       "/education/0",
       R"({"institution":"ETH","area":"Computer Science, minor in Law","studyType":"Master",)"
       R"("vitae":{"id":1}})"},
      {"options: courses",
       [](content::Site& s) { en(s.education[0]).school_options = "Compilers, Databases"; },
       "/education/0/courses", R"(["Compilers","Databases"])"},
      {"interests with their keywords",
       [](content::Site& s) { en(*s.profile).interests = "Cycling (gravel, touring), Chess"; }, "/interests",
       R"([{"name":"Cycling","keywords":["gravel","touring"]},{"name":"Chess"}])"},
      {"interests that would not read back so: one",
       [](content::Site& s) { en(*s.profile).interests = "Chess, , Go"; }, "/interests",
       R"([{"name":"Chess, , Go"}])"},
      {"a source on a code host is the url, the project at work in the member",
       [](content::Site& s) {
         // A JSON Resume project has a single url. The source takes it, because an address on a
         // code host is read back as the source, so the other link has to travel in the member. In
         // the next case the host is not a code host: the member repeats the link as github_link
         // and sets app_link to null, which stops the url from being read as the project at work.
         s.projects[0].fields.github_link = "https://github.com/ada/tides";
         s.projects[0].fields.app_link = "https://tides.example";
       },
       "/projects/0",
       R"({"name":"Tides","url":"https://github.com/ada/tides",)"
       R"("vitae":{"id":1,"app_link":"https://tides.example"}})"},
      {"a source off a code host would read back as the project at work",
       [](content::Site& s) { s.projects[0].fields.github_link = "https://example.org/src"; }, "/projects/0",
       R"({"name":"Tides","url":"https://example.org/src",)"
       R"("vitae":{"id":1,"github_link":"https://example.org/src","app_link":null}})"},
      {"a relative link is no URI", [](content::Site& s) { s.projects[0].fields.app_link = "apps/tides"; },
       "/projects/0", R"({"name":"Tides","vitae":{"id":1,"app_link":"apps/tides"}})"},
      {"an address with a space is no URI",
       [](content::Site& s) { s.projects[0].fields.app_link = "https://tides.example/a b"; },
       "/projects/0/url", ""},
      {"an e-mail address that is none",
       [](content::Site& s) { s.profile->fields.email = "ada at example.org"; }, "/basics",
       R"({"label":"Developer","vitae":{"email":"ada at example.org"}})"},
      {"a date beyond the schema's years",
       [](content::Site& s) {
         // Year 999 is written 0999-12-31, which the schema refuses as a startDate. The date
         // therefore stands in the member only, and the document has no startDate.
         s.experience[0].fields.start_year = content::Day{{999, 12, 31}, 0};
       },
       "/work/0", R"({"name":"Tide","vitae":{"id":1,"start_year":"0999-12-31"}})"},
      {"an endless date",
       [](content::Site& s) {
         // The second part of a Day is 0 for a calendar date and 1 for the endless one, whose
         // year, month and day are left at zero. It is written as the text infinity.
         s.experience[0].fields.end_year = content::Day{{}, 1};
       },
       "/work/0/vitae/end_year", R"("infinity")"},
      {"an empty text is no JSON Resume value", [](content::Site& s) { en(s.projects[0]).title = ""; },
       "/projects/0", R"({"vitae":{"id":1,"texts":{"title":""}}})"},
      {"an entry without texts in the language",
       [](content::Site& s) { s.projects[0].texts.erase(s.projects[0].texts.begin()); }, "/projects/0",
       R"({"vitae":{"id":1,"texts":false}})"},
      {"the birth date, which JSON Resume has no place for",
       [](content::Site& s) {
         // The field holds a full date in spite of its name, and the member carries it with month
         // and day.
         s.profile->fields.birth_year = content::Day{{1990, 12, 10}, 0};
       },
       "/basics/vitae", R"({"birth_year":"1990-12-10"})"},
      {"a language's url_name and flag", [](content::Site&) {}, "/languages/1",
       R"({"language":"Français","fluency":"B2","vitae":{"id":2,"url_name":"fr","icon_alpha":"fr"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read afresh for each case, so one change cannot leak into the next. Numbering comes before
    // the change, so the ids in the expected JSON do not depend on what the case does.
    content::Site site = numbered(checked(base));
    c.change(site);
    const content::ResumeOut out = content::to_jsonresume(site, "en");
    EXPECT_TRUE(test::jsonresume_problems(out.text).empty()) << out.text;
    const json::value doc = json::parse(out.text);
    json::error_code ec;
    // With an error code, find_pointer returns null for a path that is not there instead of
    // throwing. Null is then compared as the empty text, which is how a row says that the document
    // has nothing at that place.
    const json::value* at = doc.find_pointer(c.pointer, ec);
    EXPECT_EQ(at ? json::serialize(*at) : "", c.expected) << out.text;
    // Whatever the document holds comes back.
    EXPECT_EQ(content::write_site(there_and_back(site, {"en", "fr"}).site), content::write_site(site));
  }
}

// Documents edited in a JSON Resume tool: what the member does not name is new, with an id of its own above
// the others; what the owner changed in the JSON Resume fields is taken.
TEST(FromJsonResume, ReadsTheMemberBackAroundTheOwnersEdits) {
  const content::Site site = numbered(checked(test::source_text("content/demo.yaml")));
  json::value en = json::parse(content::to_jsonresume(site, "en").text);
  json::value fr = json::parse(content::to_jsonresume(site, "fr").text);
  // Both documents get the same edits. They are read entry by entry, and sections of different
  // lengths would be refused before the member was looked at.
  for (json::value* doc : {&en, &fr}) {
    json::array& projects = doc->at("projects").as_array();
    // A new project at the top, one copied with its member, a keyword no group lists.
    projects.insert(projects.begin(), json::object{{"name", "New"}, {"keywords", {"C", "Zig"}}});
    // After the insertion, index 1 is the project that used to be first. The copy keeps its
    // member, so two projects now claim id 1.
    projects.push_back(projects.at(1));
    // A skill group's keyword taken out, a language's level changed.
    doc->at("skills").at(3).at("keywords").as_array().pop_back();  // jQuery, which no project names
    // Only the JSON Resume field changes. The member beside it is left as written, so the test can
    // see that the edit counts and that the member's values still come through.
    doc->at("languages").at(0).as_object()["fluency"] = "Native";
  }
  const content::Site back = content::from_jsonresume({{"en", "en.json", json::serialize(en)},
                                                       {"fr", "fr.json", json::serialize(fr)}})
                                 .site;
  std::vector<std::int32_t> ids;
  for (const auto& p : back.projects) ids.push_back(p.id);
  // The demo's projects hold 1 to 6. The new project has no member and takes 7, the next above
  // them. The first holder of id 1 keeps it, and the copy at the end gets 8.
  EXPECT_EQ(ids, (std::vector<std::int32_t>{7, 1, 2, 3, 4, 5, 6, 8}));
  EXPECT_EQ(back.projects[0].texts.at(1).fields.title, "New");
  EXPECT_EQ(back.projects[7].texts.at(0).fields.title, "Terminal Tetris");
  // The copy lost its id but not the rest of its member, so the picture is still there.
  EXPECT_EQ(back.projects[7].fields.picture_name, "projects/tetris.webp");
  // Only Zig became a loose skill: C stood beside it among the new project's keywords but made
  // none. A removed keyword that a project still named would have turned up here too, which is why
  // jQuery was chosen.
  ASSERT_EQ(back.skills.size(), 1u);
  EXPECT_EQ(back.skills[0].fields.skill, "Zig");
  EXPECT_EQ(back.skills[0].id, 15);  // above the demo's 14 skills
  const auto& web = back.categories.at(3).skills;
  // The group now lists what its keywords list, without the one taken out. The remaining skill
  // still has its colour, which a bare keyword cannot hold.
  ASSERT_EQ(web.size(), 2u);
  EXPECT_EQ(web.back().fields.skill, "TypeScript");
  EXPECT_EQ(web.back().fields.color, "#3178C6");
  // The level is the owner's edit, while the flag below it comes from the untouched member.
  EXPECT_EQ(back.languages.at(0).fields.level, "Native");
  EXPECT_EQ(back.languages.at(0).fields.icon_alpha, "gb");
  EXPECT_TRUE(content::check(back).empty());
}

// A member's value of a kind to-jsonresume never writes is an error at its file, line and column, as the
// format's errors are; nothing is converted then.
TEST(FromJsonResume, RefusesAMemberItNeverWrites) {
  struct Case {
    std::string_view member;  // the first project's, on the file's second line
    std::string_view error;
  };
  // Columns follow from the second line of the document built below: two spaces and the text up to
  // "vitae": fill 25 columns, so the member begins at 26, and the value of a leading "id" at 33.
  // The number 2147483648 is one more than 32 signed bits hold. 1e2 is refused although it equals
  // 100, so the way a number is written counts, not only its value.
  const Case cases[] = {
      {R"([])",
       "en.json:2:26: projects[0].vitae: expected an object ({…}) (as to-jsonresume writes it), found a "
       "list"},
      {R"({"id": "7"})",
       "en.json:2:33: projects[0].vitae.id: expected a whole number of 32 bits (as "
       "to-jsonresume writes it), found the text \"7\""},
      {R"({"id": 2147483648})",
       "en.json:2:33: projects[0].vitae.id: expected a whole number of 32 bits (as "
       "to-jsonresume writes it), found the number 2147483648"},
      {R"({"id": 1.5})",
       "en.json:2:33: projects[0].vitae.id: expected a whole number of 32 bits (as "
       "to-jsonresume writes it), found the number 1.5"},
      {R"({"id": 1e2})",
       "en.json:2:33: projects[0].vitae.id: expected a whole number of 32 bits (as "
       "to-jsonresume writes it), found the number 1e2"},
      {R"({"picture_name": 3})",
       "en.json:2:43: projects[0].vitae.picture_name: expected a text (\"…\") or null "
       "(as to-jsonresume writes it), found the number 3"},
      {R"({"date_done": "soon"})",
       "en.json:2:40: projects[0].vitae.date_done: \"soon\": not a date: write YYYY-MM-DD (or YYYY-MM, "
       "YYYY)"},
      {R"({"texts": 1})",
       "en.json:2:36: projects[0].vitae.texts: expected false, or an object of texts (as "
       "to-jsonresume writes it), found the number 1"},
      {R"({"texts": {"title": ["a"]}})",
       "en.json:2:46: projects[0].vitae.texts.title: expected a text (\"…\") or "
       "null (as to-jsonresume writes it), found a list"},
      {R"({"app_link": "a\u0000b"})",
       "en.json:2:39: projects[0].vitae.app_link: a text cannot hold the character U+0000 (\\u0000)"},
      {R"({"id": 1, "id": 2})",
       "en.json:2:36: projects[0].vitae.id: key given twice in one object (first at line 2, column 27): JSON "
       "leaves open which one counts; remove one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const std::string doc =
        "{\"projects\": [\n  {\"name\": \"A\", \"vitae\": " + std::string(c.member) + "}]}";
    try {
      // The result is dropped on purpose: a return from this call is itself the failure.
      content::from_jsonresume({{"en", "en.json", doc}});
      ADD_FAILURE() << "converted";
    } catch (const content::NotJsonResume& e) {
      // The message ends each error with a line break, so a second error after the expected one
      // would make the texts differ.
      EXPECT_EQ(e.what(), std::string(c.error) + "\n");
      EXPECT_EQ(e.errors(), 1u);
    }
  }
}

// Every file's members are checked, though the site takes what it holds once from the first file's, and
// their errors stand among the format's, in the order of each file.
TEST(FromJsonResume, ChecksTheMembersOfEveryFile) {
  // Two mistakes here: a text for is_shown inside the member, and true for a list in plain JSON
  // Resume. The next file has four more, which makes the six counted below.
  const std::string en =
      "{\"skills\": [{\"name\": \"A\", \"keywords\": [\"C\"],\n"
      "  \"vitae\": {\"skills\": [{\"skill\": \"C\", \"is_shown\": \"no\"}]}}],\n"
      "  \"work\": [{\"highlights\": true}]}";
  // The languages section has two faults at once, an entry the first file lacks and a number for
  // url_name. Both are reported, so a section of the wrong length does not end the check of its
  // members.
  const std::string fr =
      "{\"skills\": [{\"name\": \"A\", \"keywords\": [\"C\"]}],\n"
      "  \"work\": [{\"vitae\": {\"id\": 1, \"start_year\": 2019}}],\n"
      "  \"languages\": [{\"language\": \"Français\", \"vitae\": {\"url_name\": 7}}],\n"
      "  \"meta\": {\"vitae\": {\"skills\": {}}}}";
  try {
    content::from_jsonresume({{"en", "en.json", en}, {"fr", "fr.json", fr}});
    ADD_FAILURE() << "converted";
  } catch (const content::NotJsonResume& e) {
    EXPECT_EQ(e.errors(), 6u);
    // The whole message is compared, so the order is fixed too: the first file's errors come
    // before the second's, and within a file they go by line and column, whichever check found
    // them.
    EXPECT_EQ(
        std::string(e.what()),
        "en.json:2:51: skills[0].vitae.skills[0].is_shown: expected true, false or null (as "
        "to-jsonresume writes it), found the text \"no\"\n"
        "en.json:3:27: work[0].highlights: expected a list of texts ([\"…\", \"…\"]), found true\n"
        "fr.json:2:46: work[0].vitae.start_year: expected a date (\"2019-03-01\") or null (as "
        "to-jsonresume writes it), found the number 2019\n"
        "fr.json:3:16: languages: 1 entry here but 0 entries in en.json: the files are read side by side, "
        "entry by entry; give each the same entries in the same order\n"
        "fr.json:3:64: languages[0].vitae.url_name: expected a text (\"…\") (as to-jsonresume writes "
        "it), found the number 7\n"
        "fr.json:4:32: meta.vitae.skills: expected a list of skills ([{…}, …]) (as to-jsonresume "
        "writes it), found an object\n");
  }
}

// The member is this tool's own: neither a JSON Resume value left out, nor in the --left-out fragment; a
// key it never holds is passed by with a warning; where to-jsonresume never writes one, it is a key JSON
// Resume does not have.
TEST(FromJsonResume, TheMemberIsNoValueLeftOut) {
  // Four situations in one document: a misspelt key inside a known member, a null member, which is
  // taken without a word, a member in volunteer, where none is ever written, and a loose skill in
  // meta.
  const std::string doc = R"({
  "basics": {"name": "Ada", "vitae": {"birth_year": "1990-12-10", "texts": {"pdf_ur": "cv.pdf"}}},
  "projects": [{"name": "A", "vitae": null}],
  "volunteer": [{"organization": "Café", "vitae": {"id": 4}}],
  "meta": {"version": "1.0.0", "vitae": {"skills": [{"skill": "Zig", "id": 9}]}}
})";
  const content::Conversion c = content::from_jsonresume({{"en", "en.json", doc}});
  EXPECT_EQ(content::day_text(*c.site.profile->fields.birth_year), "1990-12-10");
  ASSERT_EQ(c.site.skills.size(), 1u);
  // The id comes from the member in meta. By position alone the only skill would have got 1.
  EXPECT_EQ(c.site.skills[0].id, 9);
  std::string unplaced;
  for (const content::Unplaced& u : c.unplaced.at(0))
    unplaced += content::format_place("en.json", u.at, u.path + " " + u.what) + ": " + u.why + "\n";
  // Only two values are listed. The null member and the ones in basics and meta are absent, since
  // they were read and not left out.
  EXPECT_EQ(unplaced,
            "en.json:4:42: volunteer[0].vitae {\"id\": 4}: not a key of a volunteer entry in JSON Resume\n"
            "en.json:5:12: meta.version \"1.0.0\": the site has no place for a file's meta data\n");
  EXPECT_EQ(
      c.left_out,
      "{\n  \"en\": {\n    \"volunteer\": [\n      {\n        \"vitae\": {\n          \"id\": 4\n        }\n"
      "      }\n    ],\n    \"meta\": {\n      \"version\": \"1.0.0\"\n    }\n  }\n}\n");
  // The misspelt key gives a warning and no error, so the conversion goes through and the value
  // under it is not used.
  EXPECT_EQ(
      content::format_problems("en.json", c.warnings.at(0)),
      "en.json:2:77: basics.vitae.texts.pdf_ur: warning: not a key of this vitae member as to-jsonresume "
      "writes it: passed by (did you mean pdf_url?)\n");
}

// What the document of a language shows otherwise than its page is said; a language the site does not
// declare is refused with those it does.
TEST(ToJsonResume, SaysWhatTheDocumentHoldsOtherwiseThanThePage) {
  const content::Site site =
      numbered(checked(test::source_text("tests/fixtures/jsonresume/awkward-site.yaml")));
  EXPECT_TRUE(content::to_jsonresume(site, "en").notes.empty());
  // The note is about entries that have no texts in this language. They must still be written,
  // because a shorter section would be refused when the documents are read side by side.
  EXPECT_EQ(content::to_jsonresume(site, "de-CH").notes,
            std::vector<std::string>{"language de-CH: no texts for education 4, project 12 (its page leaves "
                                     "them out); written without texts, marked \"texts\": false, so that the "
                                     "languages' documents list the same entries"});
  const auto it = content::to_jsonresume(site, "it").notes;
  // Asserted before indexing. Only the wording of the first of the two notes is fixed here.
  ASSERT_EQ(it.size(), 2u);
  EXPECT_EQ(it[0],
            "language it: only spoken (the profile has no texts in it), and the page does not offer it");
  try {
    // A language the site lacks is a fault in the request and not in a document, so a plain
    // Failure is expected instead of the error that lists places in a file.
    content::to_jsonresume(site, "fr");
    ADD_FAILURE() << "converted";
  } catch (const content::Failure& e) {
    EXPECT_STREQ(e.what(), "the site has no language fr (its languages: en, de-CH, it)");
  }
}

}  // namespace
