#include <gtest/gtest.h>

#include "content/check.hpp"
#include "content/failure.hpp"
#include "content/jsonresume.hpp"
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

  // Spoken languages first, by their names in either file; the files' own languages are among them.
  ASSERT_EQ(site.languages.size(), 4u);
  EXPECT_EQ(site.languages[0].fields.url_name, "nl");
  EXPECT_EQ(site.languages[0].fields.icon_alpha, "nl");
  EXPECT_EQ(site.languages[0].fields.level, "Native speaker");
  EXPECT_EQ(site.languages[1].fields.url_name, "en");
  EXPECT_EQ(site.languages[1].fields.icon_alpha, "gb");
  EXPECT_TRUE(site.languages[2].fields.url_name.starts_with(content::k_placeholder));  // Klingon
  EXPECT_EQ(site.languages[3].fields.url_name, "fr");
  EXPECT_EQ(site.languages[3].fields.lang, "Français");
  EXPECT_TRUE(site.languages[3].fields.level.starts_with(content::k_placeholder));

  ASSERT_TRUE(site.profile);
  EXPECT_EQ(site.profile->fields.full_name, "Jonas Verhoeven");
  EXPECT_EQ(site.profile->fields.profile_pic, "img/jonas.jpg");
  ASSERT_EQ(site.profile->texts.size(), 2u);
  EXPECT_EQ(site.profile->texts[1].url_name, "fr");
  EXPECT_EQ(site.profile->texts[1].fields.title, "Ingénieur fiabilité");
  EXPECT_EQ(site.profile->texts[0].fields.interests, "Cycling, Chess");

  ASSERT_EQ(site.experience.size(), 2u);
  EXPECT_EQ(site.experience[1].fields.enterprise, "Scheldt Software");  // `company`, as older files write it
  EXPECT_EQ(content::day_text(*site.experience[0].fields.start_year), "2019-03-01");
  EXPECT_FALSE(site.experience[0].fields.end_year);
  EXPECT_EQ(site.experience[1].texts[1].fields.enterprise_location, "Anvers");

  ASSERT_EQ(site.education.size(), 1u);
  EXPECT_EQ(site.education[0].texts[0].fields.speciality, "Master, Computer Science");
  EXPECT_EQ(site.education[0].texts[0].fields.school_options, "Distributed systems, Compilers");
  EXPECT_FALSE(site.education[0].texts[1].fields.school_options);

  ASSERT_EQ(site.projects.size(), 1u);
  EXPECT_EQ(content::day_text(*site.projects[0].fields.date_done), "2020-06-30");
  EXPECT_EQ(site.projects[0].fields.app_link, "https://tidewatch.example");
  ASSERT_EQ(site.projects[0].tags.size(), 3u);
  EXPECT_EQ(site.projects[0].tags[2].skill, "Grafana");

  ASSERT_EQ(site.categories.size(), 2u);
  EXPECT_EQ(site.categories[1].fields.name, "Operations");
  EXPECT_EQ(site.categories[1].texts[1].fields.name, "Exploitation");
  EXPECT_EQ(site.categories[1].skills.size(), 2u);
  // A keyword no skill group lists is still a skill, so that the tag names one.
  ASSERT_EQ(site.skills.size(), 1u);
  EXPECT_EQ(site.skills[0].fields.skill, "Grafana");

  const std::map<std::string, int> unplaced{
      {"awards", 1},          {"basics.location", 1},       {"basics.profiles", 3},  {"basics.url", 1},
      {"education[].score", 1}, {"interests[].keywords", 1}, {"projects[].highlights", 1},
      {"projects[].startDate", 1}, {"references", 1},        {"skills[].level", 1},   {"volunteer", 1},
      {"work[].highlights", 2}, {"work[].url", 1},
  };
  EXPECT_EQ(c.unplaced, unplaced);
  EXPECT_EQ(c.kept_first.at("work[].name"), 1);  // "Scheldt Software SA" in French
}

// The file written is one that check passes but for the values left to the owner.
TEST(FromJsonResume, WritesASiteFileWhoseOnlyProblemsAreToFillIn) {
  const content::Conversion c = content::from_jsonresume(two_languages());
  const std::string text = content::write_site(c.site, {.ids = false, .header = {}});
  const content::ReadResult r = content::read_and_check(text);
  ASSERT_EQ(r.problems.size(), 3u) << content::format_problems("jr.yaml", r.problems);
  for (const auto& p : r.problems) EXPECT_TRUE(p.message.starts_with("to fill in: ")) << p.message;
  EXPECT_EQ(r.site.skills.at(0).id, 5);  // positions, counted as the reader counts them
}

TEST(FromJsonResume, RefusesWhatItCannotReadSideBySide) {
  struct Case {
    std::string_view name;
    std::vector<content::ResumeFile> files;
    std::string_view message;
  };
  const Case cases[] = {
      {"sections of different lengths",
       {{"en", "en.json", R"({"work": [{"name": "A"}, {"name": "B"}]})"}, {"fr", "fr.json", R"({"work": [{}]})"}},
       "work: 2 entries in en.json but 1 in fr.json"},
      {"not JSON", {{"en", "en.json", "{\"basics\": "}}, "en.json: not valid JSON"},
      {"not an object", {{"en", "list.json", "[]"}}, "list.json: a JSON Resume file holds one object"},
      {"one language twice", {{"en", "a.json", "{}"}, {"en", "b.json", "{}"}}, "--lang en is given twice (a.json, b.json)"},
      {"a date that is not one", {{"en", "d.json", R"({"work": [{"startDate": "2019-13"}]})"}},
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
