#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/database.hpp"
#include "support/jsonresume_schema.hpp"
#include "support/process.hpp"

namespace {

class ToJsonResumeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vitae-jsonresume-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The tool through the shell, as the owner runs it.
  std::string run(const test::TestDatabase& db, const std::string& args, int& status) {
    return test::shell("DATABASE_URL='" + db.url() + "' '" VITAE_CONTENT_BINARY "' " + args, &status);
  }

  std::filesystem::path dir_;
};

// Published, out in every language, converted back and published again: nothing changes, and the converted
// site file is the exported one, line for line. Each document passes the JSON Resume schema.
TEST_F(ToJsonResumeCommand, EachLanguageOutAndBackPublishesNoChange) {
  struct Case {
    std::string_view name;
    std::string file;
    std::vector<std::string> languages;
  };
  const Case cases[] = {
      {"the demo", "content/demo.yaml", {"en", "fr"}},
      {"Arabic and French, English only spoken", "tests/node/fixtures/rtl.yaml", {"ar", "fr"}},
      {"awkward values and ids", "tests/fixtures/jsonresume/awkward-site.yaml", {"en", "de-CH", "it"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestDatabase db("db/schema.sql");
    db.publish(c.file);
    int status = 0;
    const std::string before = run(db, "export", status);
    ASSERT_EQ(status, 0) << before;

    std::string langs;
    for (const std::string& l : c.languages) {
      const std::string file = (dir_ / (l + ".json")).string();
      const std::string said = run(db, "to-jsonresume " + l + " 2>&1 >" + file, status);
      ASSERT_EQ(status, 0) << said;
      EXPECT_EQ(test::jsonresume_problems(test::file_text(file)), std::vector<std::string>{}) << l;
      langs += " --lang " + l + " " + file;
    }
    const std::string site = (dir_ / "site.yaml").string();
    // Nothing left out, nothing to fill in, no value that differs between the documents.
    EXPECT_EQ(run(db, "from-jsonresume" + langs + " 2>&1 >" + site, status), "");
    ASSERT_EQ(status, 0);
    std::string converted = test::file_text(site);
    while (converted.starts_with("#")) converted.erase(0, converted.find('\n') + 1);
    EXPECT_EQ(converted, before);

    const std::string published = run(db, "publish " + site + " 2>/dev/null", status);
    EXPECT_EQ(status, 0) << published;
    EXPECT_TRUE(published.starts_with("published " + site + "; nothing changed\n")) << published;
    EXPECT_EQ(run(db, "export", status), before);
  }
}

// Nothing on standard output where there is no document, and a line that says why.
TEST_F(ToJsonResumeCommand, SaysWhyThereIsNoDocument) {
  test::TestDatabase db("db/schema.sql");
  struct Case {
    std::string_view name;
    std::string args;
    int status;
    std::string said;  // what standard error begins with
  };
  const Case cases[] = {
      {"no language", "to-jsonresume", 2,
       "vitae-content: to-jsonresume takes one language, by its url_name\n"},
      {"two", "to-jsonresume en fr", 2, "vitae-content: to-jsonresume takes one language, by its url_name\n"},
      {"nothing published", "to-jsonresume en", 1,
       "vitae-content: to-jsonresume failed: the site has no language en; nothing is published\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    const std::string err = (dir_ / "err").string();
    EXPECT_EQ(run(db, c.args + " 2>" + err, status), "");
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(test::file_text(err).starts_with(c.said)) << test::file_text(err);
  }
  db.publish();
  int status = 0;
  EXPECT_EQ(run(db, "to-jsonresume pt 2>&1", status),
            "vitae-content: to-jsonresume failed: the site has no language pt (its languages: en, fr)\n");
  EXPECT_EQ(status, 1);
}

}  // namespace
