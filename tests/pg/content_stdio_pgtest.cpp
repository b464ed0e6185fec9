#include <gtest/gtest.h>

#include <regex>

#include "support/database.hpp"
#include "support/process.hpp"

namespace {

// "-" for each file a command reads or writes does what the named file does, in a pipeline; the version
// printed is the one the build declares.
TEST(ContentStdio, DashIsStandardInputOrOutputAndTheVersionIsTheBuilds) {
  test::TestDatabase db("db/schema.sql");
  const std::string tool = "DATABASE_URL='" + db.url() + "' '" VITAE_CONTENT_BINARY "' ";
  const std::string source = VITAE_SOURCE_DIR;
  const std::string demo = source + "/content/demo.yaml";
  const std::string en = source + "/tests/fixtures/jsonresume/en.json";
  const std::string fr = source + "/tests/fixtures/jsonresume/fr.json";

  std::smatch version;
  const std::string cmake = test::source_text("CMakeLists.txt");
  ASSERT_TRUE(std::regex_search(cmake, version, std::regex(R"(project\(vitae VERSION ([0-9.]+))")));

  struct Case {
    std::string command;  // run through the shell, standard error joined to standard output
    int status;
    std::string output;  // what it begins with
  };
  const Case cases[] = {
      {tool + "--version", 0, "vitae-content " + version[1].str() + "\n"},
      {tool + "check - < " + demo, 0, "standard input: no problems; 2 languages"},
      {"printf 'languages: [\\n' | " + tool + "check -", 1, "standard input:1:12: not valid YAML"},
      {"cat " + demo + " | " + tool + "publish --dry-run -", 0, "dry run of standard input, rolled back"},
      {"cat " + demo + " | " + tool + "publish -", 0, "published standard input; changed:"},
      {tool + "export - | " + tool + "check -", 0, "standard input: no problems; 2 languages"},
      {tool + "from-jsonresume --lang en - --lang fr " + fr + " < " + en + " 2>/dev/null | " + tool +
           "check -",
       1, "standard input:"},  // the values left to fill in, as from the files
      {tool + "from-jsonresume --lang en - --lang fr - < " + en, 2,
       "vitae-content: from-jsonresume reads standard input (-) for one language at most\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    int status = 0;
    const std::string out = test::shell(c.command + " 2>&1", &status);
    EXPECT_EQ(status, c.status) << out;
    EXPECT_EQ(out.substr(0, c.output.size()), c.output) << out;
  }

  // The same bytes as the named forms give.
  EXPECT_EQ(test::shell(tool + "export -"), test::shell(tool + "export"));
  EXPECT_EQ(test::shell(tool + "from-jsonresume --lang en - --lang fr " + fr + " < " + en + " 2>/dev/null"),
            test::shell(tool + "from-jsonresume --lang en " + en + " --lang fr " + fr + " 2>/dev/null"));
}

// A DATABASE_URL the tool cannot use is one line that says why, in the tool's own words, and never the URI
// itself (it may carry a password). Run where no .env file stands above, so that "unset" is unset.
TEST(ContentStdio, ADatabaseUrlItCannotUseIsOneLineSayingWhy) {
  struct Case {
    std::string environment;
    std::string command;
    std::string output;
  };
  const Case cases[] = {
      {"env -u DATABASE_URL", "export",
       "vitae-content: export failed: DATABASE_URL is not set (in the environment or a .env file)\n"},
      {"DATABASE_URL=\"$(printf 'postgres://secret\\377@h/db')\"", "export",
       "vitae-content: export failed: DATABASE_URL is not valid UTF-8\n"},
      {"DATABASE_URL='postgres://u:secret@h/db?sslmode=strict'", "export",
       "vitae-content: export failed: DATABASE_URL: unknown value \"strict\" for `ssl_mode`\n"},
      {"DATABASE_URL=secret", "publish --dry-run " + std::string(VITAE_SOURCE_DIR) + "/content/demo.yaml",
       "vitae-content: dry run failed, nothing changed: DATABASE_URL: relative URL without a base\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment + " " + c.command);
    int status = 0;
    const std::string out =
        test::shell("d=$(mktemp -d) && cd \"$d\" && " + c.environment + " '" VITAE_CONTENT_BINARY "' " +
                        c.command + " 2>&1; s=$?; rmdir \"$d\"; exit $s",
                    &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, c.output);
  }
}

}  // namespace
