/*
 * Turns the text of an environment file into keys and values, line by line. The outer loop cuts
 * off a line, checks its UTF-8 and hands it to a fresh LineParser, which moves one position
 * forward through the key and then runs the value through a state machine. Accepted values go into
 * a table that the references of later lines read, so lines must be handled in file order. A
 * malformed line ends the loop, and the assignments before it are still returned.
 */
#include <locale.h>
#include <wctype.h>

#include <map>

#include "env/dotenv.hpp"
#include "text/utf8.hpp"

namespace env {
namespace {

// The Unicode White_Space property.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// An unbraced reference name: any Unicode letter or digit, and "_" so that $DATABASE_URL names
// the whole key rather than $DATABASE followed by "_URL". The C.UTF-8 locale carries the Unicode
// classes; without it only ASCII names work.
bool is_name_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  // Created once, on first use, and kept for the life of the process.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return utf8 != locale_t{} && iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

bool is_ascii_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_key_start(char32_t c) {
  return is_ascii_letter(c) || c == '_';
}
bool is_key_char(char32_t c) {
  return is_key_start(c) || (c >= '0' && c <= '9') || c == '.';
}

// The substitution table: what the environment will hold for each name the file assigned. Loading
// never overrides, so a name assigned twice keeps its first value.
using Table = std::map<std::string, std::string, std::less<>>;

// One line, already known to be valid UTF-8, read code point by code point.
class LineParser {
 public:
  LineParser(std::string_view line, const sys::Lookup& environment, const Table& table)
      : line_(line), environment_(environment), table_(table) {}

  enum class Kind { blank, assignment, malformed };

  Kind parse(Assignment& out) {
    skip_space();
    if (at_end() || peek() == '#') return Kind::blank;
    if (!read_key(out.key)) return Kind::malformed;
    skip_space();
    // "export A=1" assigns A, while "export=1" assigns a key named export: only the character
    // after the word tells them apart.
    if (out.key == "export" && !at('=')) {
      if (!read_key(out.key)) return Kind::malformed;
      skip_space();
    }
    if (!at('=')) return Kind::malformed;
    next();
    skip_space();
    // The value is empty in "A=" and in "A= # note"; a # later on starts a comment only after a
    // space or tab, so "A=x#y" gives x#y.
    if (at_end() || peek() == '#') {
      out.value.clear();
      return Kind::assignment;
    }
    return read_value(out.value) ? Kind::assignment : Kind::malformed;
  }

 private:
  enum class State { plain, single_quoted, double_quoted, escape, reference, trailing };

  bool at_end() const { return pos_ >= line_.size(); }
  bool at(char32_t c) const { return !at_end() && peek() == c; }
  // Needs a position before the end and valid UTF-8, since the decoded result is dereferenced
  // unchecked; env::parse validates the line first.
  char32_t peek() const {
    std::size_t p = pos_;
    return *text::next_code_point(line_, p);
  }
  char32_t next() { return *text::next_code_point(line_, pos_); }
  void skip_space() {
    while (!at_end() && is_space(peek())) next();
  }

  bool read_key(std::string& key) {
    if (at_end() || !is_key_start(peek())) return false;
    const std::size_t start = pos_;
    while (!at_end() && is_key_char(peek())) next();
    key.assign(line_.substr(start, pos_ - start));
    return true;
  }

  std::string substitute(std::string_view name) const {
    // The environment wins because loading does not override it: the reference gives what the
    // process will really hold. An unknown name gives empty text, not an error.
    if (auto value = environment_(name)) return *value;
    if (auto it = table_.find(name); it != table_.end()) return it->second;
    return {};
  }

  bool read_value(std::string& value) {
    value.clear();
    State state = State::plain;
    State resume = State::plain;  // where an escape or a reference returns to
    std::string name;
    bool braced = false;
    bool name_start = false;  // just after "$"

    while (!at_end()) {
      const std::size_t start = pos_;
      const char32_t c = next();
      // The bytes of this one code point, so that text beyond ASCII is copied unchanged.
      const std::string_view raw = line_.substr(start, pos_ - start);
      switch (state) {
        case State::plain:
          if (c == '\'') {
            // A quote only switches state, so quoted and bare pieces join: a'b c'd gives ab cd.
            state = State::single_quoted;
          } else if (c == '"') {
            state = State::double_quoted;
          } else if (c == '\\') {
            resume = State::plain, state = State::escape;
          } else if (c == '$') {
            resume = State::plain, state = State::reference;
            name.clear(), braced = false, name_start = true;
          } else if (c == ' ' || c == '\t') {
            state = State::trailing;
          } else {
            value += raw;
          }
          break;
        case State::trailing:
          if (c == '#') return true;
          // Only a comment may follow unquoted blanks: "A=x y" is malformed, and a value with
          // spaces needs quotes or escapes.
          if (c != ' ' && c != '\t') return false;
          break;
        case State::single_quoted:
          if (c == '\'') {
            state = State::plain;
          } else {
            value += raw;
          }
          break;
        case State::double_quoted:
          if (c == '"') {
            state = State::plain;
          } else if (c == '\\') {
            resume = State::double_quoted, state = State::escape;
          } else if (c == '$') {
            resume = State::double_quoted, state = State::reference;
            name.clear(), braced = false, name_start = true;
          } else {
            value += raw;
          }
          break;
        case State::escape:
          if (c == '\\' || c == '\'' || c == '"' || c == '$' || c == ' ') {
            value += raw;
          } else if (c == 'n') {
            value += '\n';
          } else {
            // An unknown escape such as \t makes the whole line malformed.
            return false;
          }
          state = resume;
          break;
        case State::reference:
          // Braces take any characters up to }, so ${a.b} can name a key with a dot, whereas $a.b
          // is the reference a followed by the text ".b".
          if (braced) {
            if (c == '}') {
              value += substitute(name);
              state = resume;
            } else {
              name += raw;
            }
          } else if (name_start && c == '{') {
            braced = true;
          } else if (is_name_char(c)) {
            name += raw;
          } else {
            value += substitute(name);
            name.clear();
            if (c == '$') {
              name_start = true;
              // Skips the reset of name_start below, so that in $A${B} the second reference may
              // still open a brace.
              continue;
            }
            // Copied as it is, whatever state the reference began in.
            value += raw;
            state = resume;
          }
          name_start = false;
          break;
      }
    }

    // The end of the line also ends an unbraced reference, as in A=$B; an unclosed ${ is
    // malformed.
    if (state == State::reference) {
      if (braced) return false;
      value += substitute(name);
      state = resume;
    }
    if (state == State::escape) state = resume;  // a backslash ending the line is dropped
    // A quote still open here is malformed: lines are split before quotes are looked at, so a
    // quoted value cannot span two.
    return state == State::plain || state == State::trailing;
  }

  std::string_view line_;
  std::size_t pos_ = 0;
  const sys::Lookup& environment_;
  const Table& table_;
};

}  // namespace

std::vector<Assignment> parse(std::string_view text, const sys::Lookup& environment) {
  std::vector<Assignment> assignments;
  Table table;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    const bool terminated = end != std::string_view::npos;
    text.remove_prefix(terminated ? end + 1 : text.size());
    // Only a \r that belongs to a \r\n ending is dropped; without the \n it stays in the line.
    if (terminated && line.ends_with('\r')) line.remove_suffix(1);

    if (!text::is_valid_utf8(line)) break;
    Assignment assignment;
    const auto kind = LineParser(line, environment, table).parse(assignment);
    if (kind == LineParser::Kind::malformed) break;
    if (kind == LineParser::Kind::blank) continue;
    // Keeps the first value for references, though the list returned holds both: after A=1 and
    // A=2, $A gives 1 unless the environment has its own A.
    table.try_emplace(assignment.key, assignment.value);
    assignments.push_back(std::move(assignment));
  }
  return assignments;
}

}  // namespace env
