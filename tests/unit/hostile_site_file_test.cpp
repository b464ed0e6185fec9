// Site files made to hurt the reader: each ends in a few problems that say what is wrong, read with the
// reader's bounds lowered so that a small file shows what a big one would do.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "content/problem.hpp"
#include "content/read.hpp"
#include "support/process.hpp"

namespace {

// The formatted problems are compared whole, so one too many fails a case just as a missing one
// does. Places are line:column, both counted from 1.
TEST(HostileSiteFile, EachEndsInProblemsThatSayWhy) {
  struct Case {
    std::string_view name;
    // An owning string, as some texts are put together at run time and one holds a NUL, at which a
    // plain C string would end.
    std::string text;
    content::ReadLimits limits;
    std::string expected;
  };
  const content::ReadLimits defaults;
  // Lowers the bound on aliased values alone; the other limits keep their defaults.
  const auto values = [](std::uint64_t n) { return content::ReadLimits{.alias_values = n}; };
  const Case cases[] = {
      {"one project with its tags aliased again and again", "projects: [&p {tags: [a, b, c]}, *p, *p, *p]\n",
       values(10),
       "s.yaml:1:38: with the alias *p (anchored at line 1), the file's aliases repeat more than 10 values: "
       "write the entries out instead\n"},
      {"aliases of aliases, counted as the values they stand for",
       "x: &a [1, 2, 3]\ny: &b [*a, *a, *a]\nz: [*b, *b]\n", values(20),
       "s.yaml:3:5: with the alias *b (anchored at line 2), the file's aliases repeat more than 20 values: "
       "write the entries out instead\n"},
      {"a long text aliased, counted in bytes",
       "projects:\n  - type_project: &t " + std::string(600, 'x') + "\n  - type_project: *t\n" +
           "  - type_project: *t\n",
       {.alias_bytes = 1000},
       "s.yaml:4:19: with the alias *t (anchored at line 2), the file's aliases repeat more than 1,000 bytes "
       "of text: write the entries out instead\n"},
      {"an alias inside the value it names", "projects: &a [{tags: *a}]\n", defaults,
       "s.yaml:1:22: the alias *a (anchored at line 1) stands inside the value it names, which would repeat "
       "without end\n"},
      {"nesting past the bound, in flow and in block style",
       "projects: [[[[x]]]]\n",
       {.depth = 3},
       "s.yaml:1:13: nested deeper than 3 levels (lists and mappings inside each other), where a site file "
       "needs 5\n"},
      {"(block style)",
       "projects:\n  - - - - x\n",
       {.depth = 3},
       "s.yaml:2:7: nested deeper than 3 levels (lists and mappings inside each other), where a site file "
       "needs 5\n"},
      {"a second document, left unread", "skills: []\n---\n[not, closed\n", defaults,
       "s.yaml:3:1: a site file holds one document\n"},
      {"documents by the thousand are one problem",
       "skills: []\n" +
           [] {
             std::string s;
             for (int i = 0; i < 1000; ++i) s += "---\n";
             return s;
           }(),
       defaults, "s.yaml:3:1: a site file holds one document\n"},
      {"a run of bytes that are not UTF-8 is one problem, and so are the runs of a line in one value",
       "profile:\n  email: \xFF\xFE\xFD\xFC a \xC0\xAF b\n  full_name: ok\xFF\n", defaults,
       "s.yaml:2:10: profile.email: not valid UTF-8\ns.yaml:3:16: profile.full_name: not valid UTF-8\n"},
      {"runs of one line in two values",
       "profile: {email: a\xFF"
       "b, full_name: b\xFE"
       "c}\n",
       defaults,
       "s.yaml:1:19: profile.email: not valid UTF-8\ns.yaml:1:35: profile.full_name: not valid UTF-8\n"},
      // Read, these would change the text: yaml-cpp takes "x", NUL, "n" for the escape "x\n".
      {"raw control characters, quoted or not, never read as anything",
       std::string("profile:\n  full_name: \"x") + '\0' +
           "n\"\n  email: a\x1b[31mb\n  phone_number: 'c\x7f'\n  profile_pic: d\x08"
           "e\x01\n",
       defaults,
       "s.yaml:2:16: profile.full_name: a raw control character (U+0000) cannot stand in a site file, quoted "
       "or "
       "not: remove it, or write it as an escape in double quotes (\\t, \\u001B)\n"
       "s.yaml:3:11: profile.email: a raw control character (U+001B) cannot stand in a site file, quoted or "
       "not: remove it, or write it as an escape in double quotes (\\t, \\u001B)\n"
       "s.yaml:4:19: profile.phone_number: a raw control character (U+007F) cannot stand in a site file, "
       "quoted "
       "or not: remove it, or write it as an escape in double quotes (\\t, \\u001B)\n"
       "s.yaml:5:17: profile.profile_pic: a raw control character (U+0008) cannot stand in a site file, "
       "quoted "
       "or not: remove it, or write it as an escape in double quotes (\\t, \\u001B)\n"},
      {"a place far along a line, counted in characters",
       "profile:\n  email: " +
           [] {
             // "  email: " takes 9 columns and the 600 letters one each, so the bad byte stands at
             // column 610. Counted in bytes it would be 1210.
             std::string s;
             for (int i = 0; i < 600; ++i) s += "\xC3\xA9";  // é, two bytes
             return s;
           }() +
           "\xFF\n",
       defaults, "s.yaml:2:610: profile.email: not valid UTF-8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(content::format_problems("s.yaml", content::read_site(c.text, c.limits).problems), c.expected);
  }
}

TEST(HostileSiteFile, AliasesWithinTheBoundsReadAsCopies) {
  // *p stands for a mapping, its key, a list and one item: 4 values, exactly the bound, which is
  // still allowed.
  const auto r =
      content::read_site("skills: [{skill: Go}]\nprojects: [&p {tags: [Go]}, *p]\n", {.alias_values = 4});
  EXPECT_EQ(content::format_problems("s.yaml", r.problems), "");
  // Stops here if the alias was dropped, since projects[1] is not range-checked.
  ASSERT_EQ(r.site.projects.size(), 2u);
  EXPECT_EQ(r.site.projects[1].tags.at(0).skill, "Go");
}

TEST(HostileSiteFile, ProblemsPastTheShownAreCounted) {
  std::vector<content::Problem> problems;
  for (int line = 5; line >= 1; --line) problems.push_back({{line, 1}, "", "bad"});
  EXPECT_EQ(content::format_problems("s.yaml", problems, 2),
            "s.yaml:1:1: bad\ns.yaml:2:1: bad\ns.yaml: … and 3 more\n");
  // With as many problems as may be shown, no closing count is printed.
  EXPECT_EQ(content::format_problems("s.yaml", problems, 5).find("more"), std::string::npos);
  struct Case {
    std::uint64_t n;
    std::string_view text;
  };
  // Covers both sides of the first comma and groups that hold zeros: 100000 must give 100,000.
  const Case cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {3161204, "3,161,204"}, {100000, "100,000"}};
  for (const Case& c : cases) EXPECT_EQ(content::grouped(c.n), c.text);
}

// The input's bound, through the program: a file one byte past it is refused unread, whatever it is.
TEST(HostileSiteFile, AnInputPastTheBoundIsRefused) {
  // A writable array, because mkdtemp puts the real name in place of the X's.
  char dir_template[] = "/tmp/vitae-bound-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  const std::string exact = dir + "/exact.yaml", over = dir + "/over.yaml";
  // The text ends in an open YAML comment, so the padding that follows changes the size and not
  // the content.
  std::string text =
      "languages:\n  - {id: 1, url_name: en, lang: English, icon_alpha: gb, level: Native}\n"
      "profile:\n  full_name: A\n  texts:\n    en: {title: T}\n#";
  text.resize(1 << 20, 'x');
  // The unnamed streams close at the end of their statements, so both files are complete before
  // the program reads them.
  std::ofstream(exact) << text;
  std::ofstream(over) << text << 'x';
  struct Case {
    std::string command;
    int status;
    std::string_view output;  // a part of it
  };
  // The variable is set for this one command only, which in the piped case is the program and not
  // cat.
  const std::string tool = "VITAE_CONTENT_MAX_MIB=1 '" VITAE_CONTENT_BINARY "' check ";
  const std::string refused =
      ": larger than 1 MiB, the most vitae-content reads (VITAE_CONTENT_MAX_MIB=2 raises it)";
  // /dev/zero has no end, so that case finishes only because reading stops at the bound. The file
  // refused under 1 MiB is accepted under the default, which shows that its size was the sole
  // objection.
  const Case cases[] = {
      {tool + exact, 0, "no problems"},
      {tool + over, 1, refused},
      {"cat " + over + " | " + tool + "/dev/stdin", 1, refused},  // not a regular file: read up to the bound
      {tool + "/dev/zero", 1, refused},
      {"'" VITAE_CONTENT_BINARY "' check " + over, 0, "no problems"},  // 64 MiB unless told
      {"VITAE_CONTENT_MAX_MIB=lots '" VITAE_CONTENT_BINARY "' check " + over, 1,
       "VITAE_CONTENT_MAX_MIB is a whole number of MiB, e.g. 128; not lots"},
      {tool + dir, 1, ": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    int status = 0;
    // Refusals may go to stderr, so both streams are captured together.
    const std::string out = test::shell(c.command + " 2>&1", &status);
    EXPECT_EQ(status, c.status);
    EXPECT_NE(out.find(c.output), std::string::npos) << out;
  }
  test::shell("rm -rf '" + dir + "'");
}

// Memory running out is one more failure to report: a message and exit 1, not an abort.
TEST(HostileSiteFile, RunningOutOfMemoryIsAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
  char dir_template[] = "/tmp/vitae-memory-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  {
    // The inner block closes the stream, which writes out the rest of the file before the program
    // opens it.
    std::ofstream file(dir + "/tags.yaml");
    file << "projects: [{tags: [t";
    // Starts at 1 because the opening text already holds one tag. A million tags make about 3 MB
    // of text, far below the 64 MiB input bound, so it is loading them that exhausts memory.
    for (int i = 1; i < 1'000'000; ++i) file << ", t";  // about 300 MB once loaded
    file << "]}]\n";
  }
  int status = 0;
  // ulimit -v counts in KiB, so the program gets about 200 MB of address space. The limit holds
  // for the shell that sets it and its children, not for the test itself.
  const std::string out = test::shell(
      "ulimit -v 200000 && '" VITAE_CONTENT_BINARY "' check '" + dir + "/tags.yaml' 2>&1", &status);
  EXPECT_EQ(status, 1);
  // An exact match: nothing else may be printed before or after the message.
  EXPECT_EQ(out, "vitae-content: out of memory\n");
  test::shell("rm -rf '" + dir + "'");
}

}  // namespace
