/*
 * Covers the way from .env text to the process environment. env::parse turns text into a list of
 * assignments, asking a lookup for names already set; env::find_file climbs from a directory to
 * the nearest usable .env; env::load is run on a real file and sets what the environment lacks.
 * The parser cases are plain data, while the other tests build directory trees under a temporary
 * directory. The load test changes the working directory and environment variables, which belong
 * to the whole process, so its fixture restores the one and unsets the others.
 */
#include "env/dotenv.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;

using Map = std::map<std::string, std::string, std::less<>>;
using List = std::vector<env::Assignment>;

// The returned lookup refers to the map without copying it, so the map must outlive it. Here it is
// a member of the case, which lasts through the call to parse.
sys::Lookup lookup_in(const Map& environment) {
  return [&environment](std::string_view name) -> std::optional<std::string> {
    const auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  };
}

// A line that breaks the grammar ends the parse, and the assignments before it are kept:
// "A=1\nKEY=a b\nB=2" yields A alone, and B is not reached.
TEST(DotenvParse, Grammar) {
  struct Case {
    const char* name;
    std::string text;
    // Handed to parse through lookup_in, so a case needs no real variable.
    Map environment;
    // Compared in order and with duplicates: "A=1\nA=2\nB=$A" must list A twice, though B takes
    // the first value.
    List expected;
  };
  // References look in the environment first, then at earlier lines. With A=env set,
  // "A=file\nB=$A" lists A as file but B as env. The character that ends an unbraced name is
  // copied as it is, even a quote: in "B=\"$A\"" the second quote becomes text, the string stays
  // open and the line fails. Quotes and backslashes do not reach over a line end: "KEY=abc\\\nB=2"
  // gives two assignments.
  const Case cases[] = {
      {"plain", "KEY=value", {}, {{"KEY", "value"}}},
      {"spaces around the key and =", " \t KEY \t= \t value", {}, {{"KEY", "value"}}},
      {"Unicode space before the key", "\u3000KEY=v", {}, {{"KEY", "v"}}},
      {"key characters", "_a.B9=1", {}, {{"_a.B9", "1"}}},
      {"blank and comment lines", "# note\n\n   \n\t# indented\nA=1\n", {}, {{"A", "1"}}},
      {"empty value", "A=\nB=   \nC=# note\nD= # note", {}, {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}}},

      {"single quotes keep the space", "KEY='a b'", {}, {{"KEY", "a b"}}},
      {"double quotes with \\n", "KEY=\"a\\nb\"", {}, {{"KEY", "a\nb"}}},
      {"single quotes are literal", "KEY='a\\nb'", {}, {{"KEY", "a\\nb"}}},
      {"pieces are joined", "KEY=a'b c'\"d\"", {}, {{"KEY", "ab cd"}}},
      {"escapes in plain text", "KEY=a\\ b\\$c\\\\d\\'e\\\"f", {}, {{"KEY", "a b$c\\d'e\"f"}}},
      {"escaped double quote inside double quotes", "KEY=\"say \\\"hi\\\"\"", {}, {{"KEY", "say \"hi\""}}},
      {"backslash at the end of the line is dropped", "KEY=abc\\\nB=2", {}, {{"KEY", "abc"}, {"B", "2"}}},

      {"trailing comment", "KEY=a # note", {}, {{"KEY", "a"}}},
      {"trailing tabs and comment", "KEY=a\t\t#note", {}, {{"KEY", "a"}}},
      {"trailing blanks only", "KEY=a   ", {}, {{"KEY", "a"}}},
      {"# inside a value", "KEY=a#b", {}, {{"KEY", "a#b"}}},

      {"braced reference to an earlier line", "A=one\nB=${A}-two", {}, {{"A", "one"}, {"B", "one-two"}}},
      {"unbraced reference to an earlier line", "A=one\nB=$A-two", {}, {{"A", "one"}, {"B", "one-two"}}},
      {"reference at the end of the line", "A=one\nB=x$A", {}, {{"A", "one"}, {"B", "xone"}}},
      {"environment first", "A=file\nB=$A", {{"A", "env"}}, {{"A", "file"}, {"B", "env"}}},
      {"environment for names the file lacks", "B=${HOME}/x", {{"HOME", "/home/u"}}, {{"B", "/home/u/x"}}},
      {"first assignment wins, as loading never overrides",
       "A=1\nA=2\nB=$A",
       {},
       {{"A", "1"}, {"A", "2"}, {"B", "1"}}},
      {"unknown name is empty", "B=x${NOPE}y$NOPE", {}, {{"B", "xy"}}},
      {"$ chain", "A=1\nB=2\nC=$A$B$A", {}, {{"A", "1"}, {"B", "2"}, {"C", "121"}}},
      {"$ before a non-name character", "C=a$-b$", {}, {{"C", "a-b"}}},
      {"braced name takes any character", "C=${a-b c}", {{"a-b c", "v"}}, {{"C", "v"}}},
      {"_ belongs to an unbraced name", "C=$A_B.x", {{"A_B", "v"}, {"A", "no"}}, {{"C", "v.x"}}},
      {"Unicode letters in an unbraced name", "C=$Äx-", {{"Äx", "u"}}, {{"C", "u-"}}},
      {"reference in double quotes", "A=1\nC=\"<${A}>\"", {}, {{"A", "1"}, {"C", "<1>"}}},
      {"space ending an unbraced name is copied", "A=1\nC=$A b", {}, {{"A", "1"}, {"C", "1 b"}}},
      {"single quotes keep $", "C='$A${A}'", {{"A", "x"}}, {{"C", "$A${A}"}}},
      {"escaped $ is no reference", "C=\\$A", {{"A", "x"}}, {{"C", "$A"}}},

      {"export prefix", "export DATABASE_URL=postgres://h/db", {}, {{"DATABASE_URL", "postgres://h/db"}}},
      {"export prefix with extra blanks", "export \t K=v", {}, {{"K", "v"}}},
      {"key named export", "export=1\nexport = 2", {}, {{"export", "1"}, {"export", "2"}}},
      {"export is only a prefix as a word", "exportK=v", {}, {{"exportK", "v"}}},

      {"CRLF line endings",
       "A=1\r\nB='x y'\r\n# c\r\nC=3 # c\r\n",
       {},
       {{"A", "1"}, {"B", "x y"}, {"C", "3"}}},

      {"unquoted space stops loading", "A=1\nKEY=a b\nB=2", {}, {{"A", "1"}}},
      {"key starting with a digit", "1KEY=x\nA=1", {}, {}},
      {"no =", "A=1\nKEY value\nB=2", {}, {{"A", "1"}}},
      {"bare export", "export\nA=1", {}, {}},
      {"export without a key", "export =x\nexport 1A=x", {}, {{"export", "x"}}},
      {"unknown escape", "A=1\nB=a\\tb\nC=3", {}, {{"A", "1"}}},
      {"open single quote", "A=1\nB='abc\nC='", {}, {{"A", "1"}}},
      {"open double quote", "A=1\nB=\"abc\\\"", {}, {{"A", "1"}}},
      {"open braced reference", "A=1\nB=${A\nC=3", {}, {{"A", "1"}}},
      {"quote right after an unbraced name is copied and stays open", "A=1\nB=\"$A\"", {}, {{"A", "1"}}},
      {"text after the closing quote", "A='x' y", {}, {}},
      {"line not valid UTF-8", "A=1\nB=\xff\nC=3", {}, {{"A", "1"}}},
      {"bad UTF-8 in a comment still stops", "A=1\n# \xc3\x28\nC=3", {}, {{"A", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(env::parse(c.text, lookup_in(c.environment)), c.expected);
  }
}

// Owns a fresh directory for one test and deletes it, with its content, at the end of the scope.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer, not a
    // literal.
    std::string pattern = (fs::temp_directory_path() / "vitae-dotenv-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The overloads taking an error code do not throw on file system errors, which matters in a
    // destructor. Most users of this class have no "locked" directory, and that error is ignored.
    std::error_code ec;
    // Has to come before the removal, which cannot enter a directory whose search permission is
    // gone.
    fs::permissions(path_ / "locked", fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write(const fs::path& file, std::string_view content) {
  // The temporary stream closes at the end of the statement, so the content is in the file before
  // the caller goes on. Binary mode writes the bytes unchanged.
  std::ofstream(file, std::ios::binary) << content;
}

TEST(DotenvFindFile, SearchesUpward) {
  TempDir tmp;
  const fs::path& root = tmp.path();
  // The file most cases must end at: a start directory without a usable .env of its own falls back
  // to this one.
  write(root / ".env", "A=1");
  fs::create_directories(root / "child" / "grandchild");
  fs::create_directories(root / "dir" / ".env");
  fs::create_directories(root / "linked");
  fs::create_symlink(root / ".env", root / "linked" / ".env");
  fs::create_directories(root / "dangling");
  fs::create_symlink(root / "missing", root / "dangling" / ".env");

  struct Case {
    const char* name;
    fs::path start;
    // For a link this is the path of the link itself, not of the file it points to.
    fs::path expected;
  };
  const Case cases[] = {
      {"in the start directory", root, root / ".env"},
      {"in a parent", root / "child", root / ".env"},
      {"two levels up", root / "child" / "grandchild", root / ".env"},
      {"a directory named .env is passed over", root / "dir", root / ".env"},
      {"a symbolic link to a file is used", root / "linked", root / "linked" / ".env"},
      {"a dangling link is passed over", root / "dangling", root / ".env"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(env::find_file(c.start), c.expected);
  }
}

TEST(DotenvFindFile, StopsAtADirectoryThatCannotBeSearched) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir tmp;
  // Lies above the locked directory, so a search that merely skipped what it cannot read would
  // find it and fail the test.
  write(tmp.path() / ".env", "A=1");
  const fs::path locked = tmp.path() / "locked";
  fs::create_directories(locked / "inner");
  // Without the execute bit nothing below the directory can be reached, so "inner" has to be
  // created first.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(env::find_file(locked / "inner"), std::nullopt);
}

class DotenvLoad : public ::testing::Test {
 protected:
  void SetUp() override { saved_cwd_ = fs::current_path(); }
  void TearDown() override {
    // The test's TempDir is already gone here, and with it the current directory; the saved path
    // is absolute, so changing back still works.
    fs::current_path(saved_cwd_);
    // Must name each variable the test or its file sets, or the value leaks into later tests of
    // the same process.
    for (const char* name : {"VITAE_T_KEPT", "VITAE_T_NEW", "VITAE_T_BROKEN", "VITAE_T_REF", "VITAE_T_AFTER"})
      ::unsetenv(name);
  }
  fs::path saved_cwd_;
};

TEST_F(DotenvLoad, SetsOnlyWhatTheEnvironmentLacks) {
  TempDir tmp;
  write(tmp.path() / ".env",
        "VITAE_T_KEPT=file\n"
        "VITAE_T_NEW=file\n"
        "VITAE_T_BROKEN=fixed\n"
        "VITAE_T_REF=$VITAE_T_KEPT\n"
        "bad line\n"
        "VITAE_T_AFTER=x\n");
  fs::create_directories(tmp.path() / "work");
  // load takes no path: it starts from the working directory, and "work" has no .env, so the file
  // is found one level up.
  fs::current_path(tmp.path() / "work");
  ::setenv("VITAE_T_KEPT", "env", 1);
  ::setenv("VITAE_T_BROKEN", "\xff", 1);  // not valid UTF-8: counts as unset

  env::load();

  EXPECT_STREQ(std::getenv("VITAE_T_KEPT"), "env");
  EXPECT_STREQ(std::getenv("VITAE_T_NEW"), "file");
  EXPECT_STREQ(std::getenv("VITAE_T_BROKEN"), "fixed");
  // The reference takes the environment's value, not the "file" assigned in the text.
  EXPECT_STREQ(std::getenv("VITAE_T_REF"), "env");
  // "bad line" has no = and ends the parse; the lines before it still took effect.
  EXPECT_EQ(std::getenv("VITAE_T_AFTER"), nullptr);
}

}  // namespace
