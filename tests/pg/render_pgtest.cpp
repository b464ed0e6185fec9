/*
 * Drives the render, publish and check commands through the shell and inspects their exit status,
 * their messages and the files they leave. The render tests share a fixture with a database and a
 * scratch directory: publish fills the database, and a later render takes its content from there,
 * so it needs a publish before it. Failed renders are run against an existing site to show that it
 * stays. The check test stands apart, with its own temporary files and no database.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/database.hpp"
#include "support/process.hpp"

namespace {

class RenderCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vitae-render-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The command through the shell, standard error joined to standard output.
  std::string run(const std::string& args, int& status) {
    // No cd here, unlike a shell user's session in the scratch directory, so the tests pass full
    // paths. Joining the two streams lets one string comparison cover everything the command says.
    return test::shell("DATABASE_URL='" + db_.url() + "' '" VITAE_CONTENT_BINARY "' " + args + " 2>&1",
                       &status);
  }

  test::TestDatabase db_{"db/schema.sql"};
  std::filesystem::path dir_;
  const std::string demo_ = std::string(VITAE_SOURCE_DIR) + "/content/demo.yaml";
};

// What is published, rendered: after publish --render, and by render alone; a dry run renders nothing.
TEST_F(RenderCommand, RendersWhatIsPublished) {
  const std::string site = (dir_ / "site").string();
  int status = 0;
  std::string out =
      run("publish --dry-run --render " + site + " --base-url https://cv.example/ " + demo_, status);
  EXPECT_EQ(status, 0) << out;
  // The directory did not exist before, so its absence shows that the dry run did not even create
  // it.
  EXPECT_FALSE(std::filesystem::exists(site));

  out = run("publish --render " + site + " --base-url https://cv.example " + demo_, status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("rendered 3 pages into " + site + " for https://cv.example/\n"), std::string::npos)
      << out;
  for (std::string_view f : {"index.html", "en/index.html", "fr/index.html", "sitemap.xml", "robots.txt",
                             "style.css", "offer.js", "icon.svg"})
    EXPECT_TRUE(std::filesystem::exists(dir_ / "site" / f)) << f;
  const std::string fr = test::shell("cat " + site + "/fr/index.html");
  EXPECT_NE(fr.find("<html lang=\"fr\" dir=\"ltr\">"), std::string::npos);
  EXPECT_NE(fr.find("<link rel=\"canonical\" href=\"https://cv.example/fr/\">"), std::string::npos);

  // A second render replaces the first whole.
  test::shell("touch " + site + "/stale.html");
  // No content file is named: the pages come from what the publish above stored. The stale.html
  // just added would survive a render that merely wrote over the old files.
  out = run("render --base-url https://cv.example/ " + site, status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "site/stale.html"));
}

TEST_F(RenderCommand, RefusesWhatItCannotDoAndLeavesThePreviousSite) {
  int status = 0;
  // Both steps are asserted, since the cases below mean something only with content in the
  // database and a finished site on disk.
  std::string out = run("publish " + demo_, status);
  ASSERT_EQ(status, 0) << out;
  const std::string site = (dir_ / "site").string();
  out = run("render --base-url https://cv.example/ " + site, status);
  ASSERT_EQ(status, 0) << out;

  struct Case {
    std::string args;
    int status;
    std::string output;
  };
  // Closes the messages of the status 2 cases, where the command line is at fault; the status 1
  // failures end without it.
  const std::string help = "(vitae-content --help shows how it is used)\n";
  // Outputs are compared whole, so an extra line fails too. The last two cases aim at a target
  // that cannot be used: a regular file, and a directory whose parent does not exist, which render
  // does not create.
  const Case cases[] = {
      {"render " + site, 2,
       "vitae-content: render needs --base-url, the address the site is served at\n" + help},
      {"render --base-url 'javascript:alert(1)' " + site, 2,
       "vitae-content: --base-url takes the absolute http or https address the site is served at, not "
       "javascript:alert(1)\n" +
           help},
      {"render --base-url https://cv.example/ --files /relative " + site, 2,
       "vitae-content: --files takes an absolute http or https address, not /relative\n" + help},
      {"render --base-url https://cv.example/", 2, "vitae-content: render takes one directory\n" + help},
      {"publish --base-url https://cv.example/ " + demo_, 2,
       "vitae-content: --base-url, --files and --words go with --render DIR\n" + help},
      {"render --base-url https://cv.example/ --words " + dir_.string() + "/none.po " + site, 1,
       "vitae-content: render failed, " + site + " is as it was: " + dir_.string() +
           "/none.po: No such file or directory\n"},
      {"render --base-url https://cv.example/ " + demo_, 1,
       "vitae-content: render failed, " + demo_ + " is as it was: " + demo_ +
           ": exists and is not a directory; nothing was written\n"},
      {"render --base-url https://cv.example/ " + dir_.string() + "/missing/site", 1,
       "vitae-content: render failed, " + dir_.string() + "/missing/site is as it was: " + dir_.string() +
           "/missing: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    out = run(c.args, status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out, c.output);
  }
  // The end iterator is the default-constructed one, so the count below is of the entries in dir_:
  // just site, with no temporary directory and no "missing" left by the failed runs.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "site/index.html"));
  // Nothing left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// check says which languages have no table of the page's words, as render does; a spoken-only one needs none.
TEST(CheckCommand, WarnsOfALanguageWithoutThePagesWords) {
  char pattern[] = "/tmp/vitae-check-test-XXXXXX.yaml";
  // 5 is the length of ".yaml", the suffix mkstemps must leave alone while it fills in the X
  // characters before it.
  const int fd = mkstemps(pattern, 5);
  ASSERT_GE(fd, 0);
  // sw and fr have profile texts, so they are languages of the page; tlh is only listed as spoken.
  // Of the three, only sw should draw the warning.
  const std::string site = R"(languages:
  - {url_name: sw, lang: Kiswahili, icon_alpha: ke, level: Native}
  - {url_name: fr, lang: Français, icon_alpha: fr, level: C1}
  - {url_name: tlh, lang: tlhIngan Hol, icon_alpha: xx, level: A1}
profile:
  full_name: Ada
  texts: {sw: {title: Msanidi}, fr: {title: Développeuse}}
)";
  // size() counts bytes, not characters, which matters because ç and é take two each in UTF-8.
  ASSERT_EQ(write(fd, site.data(), site.size()), static_cast<ssize_t>(site.size()));
  close(fd);
  int status = 0;
  const std::string out =
      test::shell("'" VITAE_CONTENT_BINARY "' check " + std::string(pattern) + " 2>&1", &status);
  // Removed before the expectations, so a failing one leaves no file behind.
  unlink(pattern);
  // A warning alone keeps the status at 0.
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find(std::string(pattern) + ": warning: language sw: no table of the page's own words"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("language fr: no table"), std::string::npos) << out;
  EXPECT_EQ(out.find("language tlh: no table"), std::string::npos) << out;

  // What the file holds reaches the terminal escaped: a tag that would recolour it and reverse its line.
  const std::string hostile = std::string(pattern) + ".hostile";
  test::shell("printf 'projects:\\n  - tags: [\"\\\\e[31m\\\\u202eGo\"]\\n' > " + hostile);
  const std::string report = test::shell("'" VITAE_CONTENT_BINARY "' check " + hostile + " 2>&1", &status);
  unlink(hostile.c_str());
  EXPECT_EQ(status, 1);
  EXPECT_NE(report.find("no skill is named \\x1b[31m\\u202eGo"), std::string::npos) << report;
  EXPECT_EQ(report.find('\x1b'), std::string::npos) << report;
}

}  // namespace
