// scripts/layering, the include check of the rooms table, on small trees of its own: what it lets through
// and what it names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;

// The table under the second heading is a decoy: read as rules, it would let http/ include all of
// pg/ and the case that forbids pg/pool.hpp would fail. The row for http/ also mixes a whole room
// with a single header and ends in a remark that is no part of the rule.
constexpr const char* k_doc = R"(# Map

## Rooms

| room | its one job | may include |
|---|---|---|
| `text/` | ground floor | — |
| `pg/` | the database | `text/` |
| `http/` | the wire | `text/`, `pg/result.hpp` (results only) |
| `main.cpp` | the program | `http/`, `pg/` |

## Something else

| `http/` | may include | `pg/` |
)";

// What one run of the script left: its exit status, and its output with standard error mixed in.
struct Checked {
  int status = 0;
  std::string out;
};

// A tree holding the doc above and `files` (path under src/, text), checked.
Checked check(const std::vector<std::pair<std::string, std::string>>& files) {
  // A string of its own, because mkdtemp writes the final name into the buffer it is given.
  std::string pattern = (fs::temp_directory_path() / "vitae-layering-XXXXXX").string();
  const fs::path top = ::mkdtemp(pattern.data());
  fs::create_directories(top / "docs");
  std::ofstream(top / "docs" / "architecture.md") << k_doc;
  for (const auto& [path, text] : files) {
    // For a file at the top, such as main.cpp, the parent is src itself; creating a directory that
    // exists already is no error.
    fs::create_directories((top / "src" / path).parent_path());
    std::ofstream(top / "src" / path) << text;
  }
  Checked run;
  // Standard error is captured too, so a crash of the script shows in the compared text and cannot
  // pass for a clean tree.
  run.out =
      test::shell("python3 '" VITAE_SOURCE_DIR "/scripts/layering' '" + top.string() + "' 2>&1", &run.status);
  fs::remove_all(top);
  return run;
}

// The lower rooms every case holds.
std::vector<std::pair<std::string, std::string>> base() {
  // These keep to the table themselves, so whatever a case reports comes from its own files.
  // pool.hpp names result.hpp without its room, which must be found beside the including file.
  return {{"text/utf8.hpp", "#pragma once\n"},
          {"pg/result.hpp", "#pragma once\n#include \"text/utf8.hpp\"\n"},
          {"pg/pool.hpp", "#pragma once\n#include \"result.hpp\"\n"}};
}

TEST(Layering, AllowsWhatTheTableSaysAndNamesEveryOtherInclude) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string out;  // empty: the tree passes
  };
  const Case cases[] = {
      {"own room, a room below, one allowed header, beside the file, a commented-out include",
       {{"http/router.hpp", "#pragma once\n#include \"text/utf8.hpp\"\n#include \"pg/result.hpp\"\n"},
        {"http/router.cpp", "#include \"router.hpp\"\n#include <vector>\n// #include \"pg/pool.hpp\"\n"},
        {"main.cpp", "#include \"http/router.hpp\"\n#include \"pg/pool.hpp\"\n"}},
       ""},
      {"reaching up a floor",
       {{"text/percent.cpp", "#include \"text/utf8.hpp\"\n\n  #  include \"pg/result.hpp\"\n"}},
       "src/text/percent.cpp:3: includes pg/result.hpp, but text/ may include nothing beyond itself\n"},
      {"a header of a room that is allowed only one",
       {{"http/router.cpp", "#include \"pg/result.hpp\"\n#include \"pg/pool.hpp\"\n"}},
       "src/http/router.cpp:2: includes pg/pool.hpp, but http/ may include only pg/result.hpp, text/\n"},
      {"a room without a row, and a file at the top without one",
       {{"admission/slots.cpp", "#include \"text/utf8.hpp\"\n"}, {"tool.cpp", "\n"}},
       "src/admission/slots.cpp: admission/ has no row in the rooms table of docs/architecture.md\n"
       "src/tool.cpp: tool.cpp has no row in the rooms table of docs/architecture.md\n"},
      {"an include that is nowhere under src/",
       {{"pg/pool.cpp", "#include \"pg/pool.hpp\"\n#include \"gone.hpp\"\n"}},
       "src/pg/pool.cpp:2: gone.hpp is not under src/\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = base();
    files.insert(files.end(), c.files.begin(), c.files.end());
    const Checked run = check(files);
    EXPECT_EQ(run.out, c.out);
    // The status follows from the expected text: 0 when nothing is to be named, 1 otherwise.
    EXPECT_EQ(run.status, c.out.empty() ? 0 : 1);
  }
}

}  // namespace
