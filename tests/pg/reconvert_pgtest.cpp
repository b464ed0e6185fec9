/*
 * Runs the content tool as a child process to show that converting a résumé over an existing site
 * file keeps ids and hand edits. The first test chains its steps: the site file of one conversion
 * is published, then becomes the input of the next, so the order of calls matters. Files pass
 * between steps through a scratch directory, and the database carries what was published from one
 * run to the next. The second test feeds the tool bad arguments and bad site files, and compares
 * exit status and the start of standard error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/database.hpp"
#include "support/process.hpp"

namespace {

class ReconvertPublish : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::shell("mktemp -d /tmp/vitae-reconvert.XXXXXX");
    // mktemp ends its output with a newline, which would otherwise become part of every path built
    // from dir_.
    dir_.pop_back();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  void write(const std::string& name, const std::string& text) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a later tool() call opens the file. Binary mode keeps the bytes as given, which the
    // whole-file comparisons need.
    std::ofstream(path(name), std::ios::binary) << text;
  }

  // The tool's standard output, with its status; standard error into FILE.err beside.
  std::string tool(const std::string& args, int* status, const std::string& err = "err") const {
    // args reaches the shell unquoted, so a case can carry its own redirection, such as ">
    // site.yaml". The cd makes bare file names in args, and err itself, land in dir_. Each run
    // with the same err name overwrites it, so read it before the next call.
    return test::shell("cd '" + dir_ + "' && DATABASE_URL='" + db_.url() + "' '" VITAE_CONTENT_BINARY "' " +
                           args + " 2>" + err,
                       status);
  }

  std::string dir_;
  test::TestDatabase db_{"db/schema.sql"};
};

// Changes the first occurrence only. A missing text is a non-fatal failure and leaves the input as
// it was, so an edit that no longer matches is reported instead of silently dropped.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// As an owner does it: convert, fill in and edit the file by hand, publish; add a project at the top of
// both résumés, convert again over the file, publish. Only the new project and its tags change; converted
// once more from the same résumés, the file is the same, and publishing it changes nothing.
TEST_F(ReconvertPublish, AnUnchangedReconversionPublishesNoChange) {
  const std::string fixtures = VITAE_SOURCE_DIR "/tests/fixtures/jsonresume/";
  int status = 0;
  std::string site =
      tool("from-jsonresume --lang en " + fixtures + "en.json --lang fr " + fixtures + "fr.json", &status);
  ASSERT_EQ(status, 0);
  // The quotes belong to the text being replaced, so the value becomes a plain YAML scalar.
  site = replaced(site, "\"TODO: your level in Français\"", "Good");
  site = replaced(site, "\"TODO: the url_name of Klingon\"", "tlh");
  site = replaced(site, "\"TODO: the flag of Klingon\"", "xx");
  // Neither the picture nor the Kubernetes tag comes from the first conversion, so both show later
  // whether hand edits outlive a reconversion.
  site = replaced(site, "    tags: [Go, PostgreSQL, Grafana]\n",
                  "    picture_name: projects/tides.webp\n    tags: [Go, PostgreSQL, Grafana, Kubernetes]\n");
  write("site.yaml", site);
  tool("publish site.yaml", &status);
  ASSERT_EQ(status, 0) << test::file_text(path("err"));

  for (const std::string lang : {"en", "fr"}) {
    const std::string project = std::string(R"("projects": [
    {"name": ")") + (lang == "en" ? "Harbour lights" : "Feux du port") +
                                R"(", "endDate": "2023-05", "keywords": ["Rust", "Go"]},)";
    // Inserting at the head of the array moves the old first project from index 0 to 1. Matching
    // by position would hand its id to the newcomer; the expected result is that id 1 stays put
    // and the new project gets 2.
    write(lang + ".json", replaced(test::file_text(fixtures + lang + ".json"), "\"projects\": [", project));
  }
  const std::string update =
      "from-jsonresume --update site.yaml --lang en en.json --lang fr fr.json --left-out left.json";
  write("new.yaml", tool(update, &status));
  ASSERT_EQ(status, 0) << test::file_text(path("err"));
  EXPECT_EQ(test::file_text(path("site.yaml")), site);  // SITE itself as it was
  // Kept now because the publish below writes its own standard error over the same file.
  const std::string notes = test::file_text(path("err"));
  // What the résumés hold that has no place, and what they give otherwise, as a first conversion says it.
  EXPECT_NE(test::file_text(path("left.json")).find("\"Hackathon winner\""), std::string::npos);
  EXPECT_NE(notes.find("left out, having no place in a site file (written to left.json as JSON Resume):\n"),
            std::string::npos)
      << notes;
  EXPECT_NE(notes.find(": work[1].name: warning: the site holds the employer's name once"), std::string::npos)
      << notes;
  // The new project has the keywords Rust and Go, yet only Rust is listed as a new skill: Go is
  // already in the site, so it adds a tag but no skill.
  EXPECT_NE(notes.find("from-jsonresume: new, not in site.yaml, with new ids:\n"
                       "  projects[0]: id 2 \"Harbour lights\"\n"
                       "  skills[1]: id 6 \"Rust\"\n"),
            std::string::npos)
      << notes;
  EXPECT_EQ(notes.find("replaced"), std::string::npos) << notes;

  const std::string published = tool("publish new.yaml", &status);
  ASSERT_EQ(status, 0) << test::file_text(path("err"));
  // Compares only what comes before "per table". If that text were absent, find would give npos
  // and the whole output would be compared.
  EXPECT_EQ(
      published.substr(0, published.find("per table")),
      "published new.yaml; changed:\n  1 project added\n    added: 2 \"Harbour lights\"\n  1 skill added\n"
      "    added: 6 \"Rust\"\n  2 tags added\n"
      "    added: \"Rust\" on 2 \"Harbour lights\", \"Go\" on 2 \"Harbour lights\"\n");
  EXPECT_EQ(db_.scalar("SELECT picture_name FROM project WHERE id = 1"), "projects/tides.webp");
  EXPECT_EQ(db_.scalar("SELECT string_agg(s.skill, ',' ORDER BY s.skill) FROM project_tags t "
                       "JOIN skills s ON s.id = t.skills_id WHERE t.project_id = 1"),
            "Go,Grafana,Kubernetes,PostgreSQL");

  const std::string again =
      tool("from-jsonresume --update new.yaml --lang en en.json --lang fr fr.json", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(again, test::file_text(path("new.yaml")));
  write("again.yaml", again);
  // 37 is the length of the expected text, so anything the tool prints after it is ignored.
  EXPECT_EQ(tool("publish again.yaml", &status).substr(0, 37), "published again.yaml; nothing changed");
}

TEST_F(ReconvertPublish, RefusesWhatItCannotConvertOver) {
  const std::string en = VITAE_SOURCE_DIR "/tests/fixtures/jsonresume/en.json";
  // The expected position 5:24 can be counted here: the project entry is the fifth line, and
  // "soon" starts at its 24th column.
  write("broken.yaml",
        "languages:\n  - {id: 1, url_name: en, lang: English, icon_alpha: gb, level: x}\n"
        "profile: {texts: {en: {title: A}}}\nprojects:\n  - {id: 1, date_done: soon}\n");
  write("no-id.yaml",
        "languages:\n  - {id: 1, url_name: en, lang: English, icon_alpha: gb, level: x}\n"
        "profile: {texts: {en: {title: A}}}\nprojects:\n  - {texts: {en: {title: B}}}\n");
  struct Case {
    std::string args;
    int status;
    std::string message;  // what standard error begins with
  };
  // Status 2 marks a command line that is wrong in itself, 1 a failure met with the files. With
  // --update last, the shell takes the 2>err that follows as a redirection, so the option has no
  // value. In the "> site.yaml" case the shell creates the file empty before the tool starts.
  const Case cases[] = {
      {"from-jsonresume --prune --lang en " + en, 2, "vitae-content: --prune goes with --update SITE\n"},
      {"from-jsonresume --lang en " + en + " --update", 2,
       "vitae-content: --update takes the site file to convert over\n"},
      {"from-jsonresume --update site.yaml --lang en " + en + " > site.yaml", 1,
       "vitae-content: standard output is site.yaml itself, which the shell emptied before it could be read"},
      {"from-jsonresume --update missing.yaml --lang en " + en, 1,
       "vitae-content: missing.yaml: No such file or directory\n"},
      {"from-jsonresume --update broken.yaml --lang en " + en, 1,
       "broken.yaml:5:24: projects[0].date_done: not a date"},
      {"from-jsonresume --update no-id.yaml --lang en " + en, 1,
       "no-id.yaml:5:5: projects[0]: no id: the entry it is keeps its id, so each needs one\n"
       "no-id.yaml: 1 problem; --update converts over a site file that check passes, every entry with its "
       "id\n"},
      {"from-jsonresume --update - --lang en - < " + en, 2,
       "vitae-content: from-jsonresume reads standard input (-) for one file at most\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    int status = 0;
    EXPECT_EQ(tool(c.args, &status), "");  // nothing written
    EXPECT_EQ(status, c.status);
    const std::string err = test::file_text(path("err"));
    // Only the start is compared; substr stops at the end of a shorter err, so too little output
    // fails the comparison rather than throwing.
    EXPECT_EQ(err.substr(0, c.message.size()), c.message) << err;
  }
}

}  // namespace
