// Every SQL statement is a fixed text: named constants made of string literals only, run through the
// pool with the parameters bound as values, as many as the text's highest $n.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace {

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The arguments after the statement in a call, split at top-level commas.
std::size_t arguments_after_first(const std::string& text, std::size_t open) {
  int depth = 0;
  std::size_t commas = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == '<' || c == '[') ++depth;
    if (c == ')' || c == '>' || c == ']') {
      if (--depth == 0) break;
    }
    if (c == ',' && depth == 1) ++commas;
  }
  return commas;
}

TEST(Statements, AreFixedTextsWithBoundParameters) {
  const std::regex definition(R"re(constexpr pg::Statement (k_\w+)\{((?:\s*"(?:[^"\\]|\\.)*")+)\s*\};)re");
  const std::regex placeholder(R"(\$([0-9]+))");
  // fetch<R>(k_x, …), query(k_x, …), or append_json<R>(buffer, k_x, …).
  const std::regex call(R"(pool\.(?:fetch<[\w:]+>\(|query\(|(append_json)<[\w:]+>\(\w+,\s*)(k_\w+)?)");
  std::size_t statements = 0, calls = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(VITAE_SOURCE_DIR "/src")) {
    if (entry.path().extension() != ".cpp") continue;
    const std::string text = read(entry.path());
    SCOPED_TRACE(entry.path().string());
    std::map<std::string, int> highest;  // statement name to its highest $n
    for (std::sregex_iterator m(text.begin(), text.end(), definition), end; m != end; ++m) {
      int top = 0;
      const std::string sql = (*m)[2];
      for (std::sregex_iterator p(sql.begin(), sql.end(), placeholder); p != end; ++p)
        top = std::max(top, std::stoi((*p)[1]));
      highest[(*m)[1]] = top;
    }
    // Every statement constant has the literal-only form above.
    EXPECT_EQ(count_of(text, "pg::Statement k_"), highest.size());
    statements += highest.size();
    for (std::sregex_iterator m(text.begin(), text.end(), call), end; m != end; ++m) {
      ++calls;
      const std::string name = (*m)[2];
      const std::size_t before = (*m)[1].matched ? 1 : 0;  // the buffer comes before the statement
      SCOPED_TRACE(m->str());
      ASSERT_TRUE(highest.count(name)) << "a statement that is not a constant of this file";
      const std::size_t open = static_cast<std::size_t>(m->position()) + m->str().find('(');
      EXPECT_EQ(arguments_after_first(text, open), before + static_cast<std::size_t>(highest[name]));
    }
  }
  EXPECT_GE(statements, 13u);
  EXPECT_GE(calls, statements);
}

}  // namespace
