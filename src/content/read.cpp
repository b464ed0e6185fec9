#include "content/read.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <charconv>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <istream>
#include <optional>
#include <streambuf>
#include <string>
#include <type_traits>
#include <utility>

#include "text/utf8.hpp"

namespace content {

namespace {

// Byte offsets to line and column, the column counted in characters as editors count it. The characters
// before every k_block-th byte are counted once, so that a place on a line of megabytes costs no more
// than one on a short line.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text) : text_(text) {
    starts_.push_back(0);
    std::size_t characters = 0;
    for (std::size_t i = 0;; ++i) {
      if (i % k_block == 0) characters_before_.push_back(characters);
      if (i == text.size()) break;
      if (text[i] == '\n') starts_.push_back(i + 1);
      if (begins_character(text[i])) ++characters;
    }
  }

  std::string_view text() const { return text_; }

  Mark at(std::size_t pos) const {
    pos = std::min(pos, text_.size());
    const auto line = std::upper_bound(starts_.begin(), starts_.end(), pos) - 1;
    const std::size_t column = characters_to(pos) - characters_to(*line) + 1;
    return {static_cast<int>(line - starts_.begin()) + 1, static_cast<int>(column)};
  }

 private:
  static constexpr std::size_t k_block = 256;

  static bool begins_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

  // The characters in text_[0, pos).
  std::size_t characters_to(std::size_t pos) const {
    std::size_t characters = characters_before_[pos / k_block];
    for (std::size_t p = pos / k_block * k_block; p < pos; ++p)
      if (begins_character(text_[p])) ++characters;
    return characters;
  }

  std::string_view text_;
  std::vector<std::size_t> starts_;
  std::vector<std::size_t> characters_before_;
};

std::string child(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

template <class T>
inline constexpr bool is_required = std::is_same_v<T, std::string>;

class Reader {
 public:
  Reader(const LineIndex& lines, std::vector<Problem>& problems, bool record_spots)
      : lines_(lines), problems_(problems), record_spots_(record_spots) {}

  using OnValue = std::function<void(const YAML::Node& value, const std::string& path)>;
  struct Key {
    std::string_view name;
    OnValue read;
    bool required = false;
  };

  Mark mark(const YAML::Node& n) const { return lines_.at(n.Mark().pos); }
  // The key whose value is being read.
  Mark key_mark() const { return key_pos_ ? lines_.at(*key_pos_) : Mark{}; }

  // A value left empty has no place of its own (the parser puts it at the next token): its key stands for it.
  void problem(const YAML::Node& n, const std::string& path, std::string message) {
    problems_.push_back({n.IsNull() && key_pos_ ? lines_.at(*key_pos_) : mark(n), path, std::move(message)});
  }

  // Where each value of the file begins and its path, in the order of the file, when asked for: a byte
  // that is not UTF-8 is reported under the path of the value it falls in.
  const std::vector<std::pair<std::size_t, std::string>>& spots() const { return spots_; }

  // A mapping's keys to their readers; unknown and repeated keys are reported, and so are missing
  // required ones, at the mapping.
  void mapping(const YAML::Node& n, const std::string& path, const std::vector<Key>& keys) {
    if (!n.IsMap()) {
      problem(n, path, n.IsNull() ? "expected a mapping of keys, found nothing" : "expected a mapping of keys");
      return;
    }
    std::vector<bool> seen(keys.size());
    for (const auto& pair : n) {
      const YAML::Node& key = pair.first;
      if (!key.IsScalar()) {
        problem(key, path, "a key must be a plain name");
        continue;
      }
      const std::string& name = key.Scalar();
      const std::string at = child(path, name);
      const auto found = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return k.name == name; });
      if (found == keys.end()) {
        problem(key, at, "unknown key" + suggestion(name, keys));
        continue;
      }
      auto was_seen = seen[static_cast<std::size_t>(found - keys.begin())];
      if (was_seen) {
        problem(key, at, "key given twice");
        continue;
      }
      was_seen = true;
      if (record_spots_) spots_.emplace_back(key.Mark().pos, at);
      key_pos_ = key.Mark().pos;
      found->read(pair.second, at);
      key_pos_.reset();
    }
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i].required && !seen[i]) problem(n, child(path, keys[i].name), "missing: this field is required");
  }

  // Each element of a list, with its 0-based index.
  template <class Each>
  void sequence(const YAML::Node& n, const std::string& path, Each each) {
    if (n.IsNull()) return;
    if (!n.IsSequence()) {
      problem(n, path, "expected a list");
      return;
    }
    std::size_t i = 0;
    for (const auto& item : n) {
      const std::string at = element(path, i);
      if (record_spots_) spots_.emplace_back(item.Mark().pos, at);
      each(item, at, i++);
    }
  }

  // Keys for each described member of `fields`, read by the member's type.
  template <class Fields>
  void add_fields(std::vector<Key>& keys, Fields& fields) {
    boost::mp11::mp_for_each<boost::describe::describe_members<Fields, boost::describe::mod_public>>([&](auto d) {
      auto& member = fields.*d.pointer;
      using T = std::remove_reference_t<decltype(member)>;
      keys.push_back({d.name, [this, &member](const YAML::Node& v, const std::string& p) { read(v, p, member); },
                      is_required<T>});
    });
  }

  // A value YAML read as nothing because it begins with "#" (`color: #E34F26` is a key and a comment): the
  // owner meant a text. Reported at the "#", with the quoting that keeps it.
  bool commented_out(const std::string& path) {
    if (!key_pos_) return false;
    // Only the characters from the key to the comment's end are looked at, each value's own: a file of one
    // long line costs no more than one of many.
    const std::string_view text = lines_.text();
    const auto blank = [&](std::size_t i) { return text[i] == ' ' || text[i] == '\t'; };
    const auto line_end = [&](std::size_t i) { return i >= text.size() || text[i] == '\n' || text[i] == '\r'; };
    std::size_t p = *key_pos_;
    while (!line_end(p) && !(text[p] == ':' && !line_end(p + 1) && blank(p + 1))) ++p;
    if (line_end(p)) return false;
    ++p;
    while (!line_end(p) && blank(p)) ++p;
    // "# words" after an empty value is a comment the owner meant; "#E34F26" is not.
    if (line_end(p) || text[p] != '#' || line_end(p + 1) || blank(p + 1)) return false;
    std::size_t end = p;
    while (!line_end(end) && !blank(end)) ++end;
    const std::string value(text.substr(p, end - p));
    problems_.push_back({lines_.at(p), path,
                         "YAML reads " + value +
                             " as a comment, which leaves this empty: write it in quotes, \"" + value + "\""});
    return true;
  }

  void read(const YAML::Node& n, const std::string& path, std::string& out) {
    if (n.IsNull()) {
      if (!commented_out(path)) problem(n, path, "required: give a value");
    } else {
      text(n, path, out);
    }
  }

  void read(const YAML::Node& n, const std::string& path, Text& out) {
    out.reset();
    if (n.IsNull()) {
      commented_out(path);
      return;
    }
    if (text(n, path, out.emplace())) return;
    out.reset();
  }

  void read(const YAML::Node& n, const std::string& path, When& out) {
    out.reset();
    if (n.IsNull()) return;
    std::string value;
    if (!text(n, path, value)) return;
    std::string why;
    out = parse_day(value, why);
    if (!out) problem(n, path, why);
  }

  void read(const YAML::Node& n, const std::string& path, std::optional<bool>& out) {
    out.reset();
    if (n.IsNull()) return;
    if (n.IsScalar() && (n.Scalar() == "true" || n.Scalar() == "false"))
      out = n.Scalar() == "true";
    else
      problem(n, path, "expected true or false");
  }

  std::optional<std::int32_t> integer(const YAML::Node& n, const std::string& path) {
    if (n.IsScalar()) {
      const std::string& s = n.Scalar();
      std::int32_t value = 0;
      const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
      if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return value;
    }
    problem(n, path, "expected a whole number from -2147483648 to 2147483647");
    return std::nullopt;
  }

  // A scalar's text, which the database must be able to store; false (and reported) when it is not text.
  bool text(const YAML::Node& n, const std::string& path, std::string& out) {
    if (!n.IsScalar()) {
      problem(n, path, n.IsNull() ? "expected a text" : "expected a text, not a list or mapping");
      return false;
    }
    out = n.Scalar();
    if (out.find('\0') != std::string::npos) problem(n, path, "a text cannot hold the character U+0000");
    if (out.starts_with(k_placeholder)) problem(n, path, "to fill in: " + out.substr(k_placeholder.size()));
    return true;
  }

 private:
  static std::string suggestion(std::string_view name, const std::vector<Key>& keys) {
    std::vector<std::string_view> names;
    for (const Key& k : keys) names.push_back(k.name);
    if (const std::string_view best = nearest(name, names); !best.empty())
      return " (did you mean " + std::string(best) + "?)";
    std::string known;
    for (std::string_view k : names) known += (known.empty() ? "" : ", ") + std::string(k);
    return " (known here: " + known + ")";
  }

  const LineIndex& lines_;
  std::vector<Problem>& problems_;
  std::vector<std::pair<std::size_t, std::string>> spots_;
  std::optional<std::size_t> key_pos_;  // of the key whose value is being read
  bool record_spots_;
};

class SiteReader {
 public:
  SiteReader(Reader& r, Site& site) : r_(r), site_(site) {}

  void root(const YAML::Node& n) {
    if (n.IsNull()) return;
    std::vector<Reader::Key> keys{
        {"languages", [&](auto& v, auto& p) { r_.sequence(v, p, [&](auto& n, auto& p, auto i) { language(n, p, i); }); }},
        {"profile", [&](auto& v, auto& p) { profile(v, p); }},
        {"education", [&](auto& v, auto& p) { list(v, p, site_.education); }},
        {"experience", [&](auto& v, auto& p) { list(v, p, site_.experience); }},
        {"projects", [&](auto& v, auto& p) { list(v, p, site_.projects); }},
        {"categories", [&](auto& v, auto& p) { list(v, p, site_.categories); }},
        {"skills", [&](auto& v, auto& p) { r_.sequence(v, p, [&](auto& n, auto& p, auto) { skill(n, p, site_.skills); }); }},
    };
    r_.mapping(n, "", keys);
  }

 private:
  void language(const YAML::Node& n, const std::string& path, std::size_t index) {
    Language& l = site_.languages.emplace_back();
    l.at = l.id_at = r_.mark(n);
    l.id = static_cast<std::int32_t>(index + 1);
    std::vector<Reader::Key> keys{id_key(l)};
    r_.add_fields(keys, l.fields);
    r_.mapping(n, path, keys);
  }

  void profile(const YAML::Node& n, const std::string& path) {
    Profile& p = site_.profile.emplace();
    p.at = r_.mark(n);
    if (n.IsNull()) return;  // a profile with nothing in it yet
    std::vector<Reader::Key> keys;
    r_.add_fields(keys, p.fields);
    keys.push_back(texts_key(p.texts));
    r_.mapping(n, path, keys);
  }

  template <class E>
  void list(const YAML::Node& n, const std::string& path, std::vector<E>& entries) {
    r_.sequence(n, path, [&](const YAML::Node& item, const std::string& at, std::size_t index) {
      E& e = entries.emplace_back();
      e.at = e.id_at = r_.mark(item);
      e.id = static_cast<std::int32_t>(index + 1);
      std::vector<Reader::Key> keys{id_key(e)};
      r_.add_fields(keys, e.fields);
      keys.push_back(texts_key(e.texts));
      if constexpr (std::is_same_v<E, Project>)
        keys.push_back({"tags", [&](auto& v, auto& p) { tags(v, p, e.tags); }});
      if constexpr (std::is_same_v<E, Category>)
        keys.push_back({"skills", [&](auto& v, auto& p) {
                          r_.sequence(v, p, [&](auto& n, auto& p, auto) { skill(n, p, e.skills); });
                        }});
      r_.mapping(item, at, keys);
    });
  }

  // Skills are numbered across the whole file, those of the categories first, so that a position is an id.
  void skill(const YAML::Node& n, const std::string& path, std::vector<Skill>& skills) {
    Skill& s = skills.emplace_back();
    s.at = s.id_at = r_.mark(n);
    s.id = ++skill_count_;
    std::vector<Reader::Key> keys{id_key(s)};
    r_.add_fields(keys, s.fields);
    r_.mapping(n, path, keys);
  }

  void tags(const YAML::Node& n, const std::string& path, std::vector<Tag>& tags) {
    r_.sequence(n, path, [&](const YAML::Node& item, const std::string& at, std::size_t) {
      Tag t{{}, r_.mark(item)};
      if (item.IsNull())
        r_.problem(item, at, "a tag names a skill (its `skill`)");
      else if (r_.text(item, at, t.skill))
        tags.push_back(std::move(t));
    });
  }

  template <class E>
  Reader::Key id_key(E& e) {
    return {"id", [&](const YAML::Node& v, const std::string& p) {
              if (auto id = r_.integer(v, p)) {
                e.id = *id;
                e.id_at = r_.mark(v);
                e.id_given = true;
              }
            }};
  }

  template <class Fields>
  Reader::Key texts_key(std::vector<Texts<Fields>>& texts) {
    return {"texts", [&](const YAML::Node& v, const std::string& path) {
              if (v.IsNull()) return;
              if (!v.IsMap()) {
                r_.problem(v, path, "expected a mapping from each language's url_name to its texts");
                return;
              }
              std::vector<Reader::Key> keys;
              // One key per language written; which languages exist is check()'s to say.
              keys.reserve(v.size());
              for (const auto& pair : v) {
                if (!pair.first.IsScalar()) continue;
                const std::string& url_name = pair.first.Scalar();
                if (std::any_of(keys.begin(), keys.end(), [&](auto& k) { return k.name == url_name; })) continue;
                keys.push_back({url_name, [&, url_name](const YAML::Node& fields, const std::string& at) {
                                  Texts<Fields>& t = texts.emplace_back();
                                  t.url_name = url_name;
                                  // At its key: an empty or block value begins only on a later line.
                                  t.at = r_.key_mark();
                                  if (fields.IsNull()) return;  // a language's texts, all of them null
                                  std::vector<Reader::Key> field_keys;
                                  r_.add_fields(field_keys, t.fields);
                                  r_.mapping(fields, at, field_keys);
                                }});
              }
              r_.mapping(v, path, keys);
            }};
  }

  Reader& r_;
  Site& site_;
  std::int32_t skill_count_ = 0;
};

// The flow bracket ([ or {) of `text` that is never closed, if one is open where the parser gave up: a line
// that comes back to the indentation of the line the bracket stands on, or the end of the file, while it is
// open. Quoted texts, comments and block texts are stepped over; brackets inside plain texts are text.
struct Unclosed {
  std::size_t pos;
  bool comment_inside;  // a " #" on its line made the rest of it a comment, the closing bracket with it
};
std::optional<Unclosed> unclosed_bracket(std::string_view text, std::size_t until) {
  struct Open {
    std::size_t pos;
    std::size_t indent;  // of the line the outermost bracket stands on
  };
  std::vector<Open> open;
  std::size_t line_indent = 0;
  std::optional<std::size_t> block_indent;  // inside a block text (| or >) begun on a line of this indent
  bool node_start = true, line_start = true;
  std::optional<std::size_t> comment;  // where the last comment inside brackets began
  const auto unclosed = [&]() -> Unclosed {
    const std::size_t at = open.back().pos;
    const std::size_t line_end = std::min(text.find('\n', at), text.size());
    return {at, comment && *comment > at && *comment < line_end};
  };
  const auto space = [&](std::size_t p) {
    return p >= text.size() || text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n';
  };
  for (std::size_t p = 0; p < text.size() && p <= until; ++p) {
    const char c = text[p];
    if (line_start) {
      const std::size_t first = std::min(text.find_first_not_of(' ', p), text.size());
      const bool blank =
          first >= text.size() || text[first] == '\n' || text[first] == '\r' || text[first] == '#';
      line_indent = first - p;
      if (block_indent && (blank || line_indent > *block_indent)) {
        p = std::min(text.find('\n', p), text.size());
        continue;
      }
      block_indent.reset();
      if (!blank && !open.empty() && line_indent <= open.front().indent) return unclosed();
      line_start = false;
      node_start = true;
      p = first - 1;
      continue;
    }
    if (c == '\n') {
      line_start = true;
      continue;
    }
    if (c == '#' && (p == 0 || text[p - 1] == ' ' || text[p - 1] == '\t')) {
      if (!open.empty()) comment = p;
      p = std::min(text.find('\n', p), text.size()) - 1;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (!open.empty() && (c == ',' || c == ']' || c == '}')) {
      if (c != ',') open.pop_back();
      node_start = c == ',';
      continue;
    }
    if (c == ':' && (space(p + 1) || (!open.empty() &&
                                      std::string_view(",]}").find(text[p + 1]) != std::string_view::npos))) {
      node_start = true;
      continue;
    }
    if (!node_start) continue;
    if (c == '[' || c == '{') {
      open.push_back({p, open.empty() ? line_indent : open.front().indent});
    } else if (c == '"' || c == '\'') {
      std::size_t q = p + 1;
      while (q < text.size() && text[q] != c) q += c == '"' && text[q] == '\\' ? 2 : 1;
      if (c == '\'' && q + 1 < text.size() && text[q + 1] == '\'') {
        p = q;  // '' stands for one quote: the text goes on
        continue;
      }
      p = q;
      node_start = false;
    } else if ((c == '-' || c == '?') && open.empty() && space(p + 1)) {
      // a list item or a complex key: a node begins after it
    } else if ((c == '|' || c == '>') && open.empty()) {
      block_indent = line_indent;
      p = std::min(text.find('\n', p), text.size()) - 1;
    } else {
      node_start = false;
    }
  }
  if (!open.empty()) return unclosed();
  return std::nullopt;
}

// The parser's complaint in the owner's words, at the mistake rather than where the parser gave up.
Problem syntax_problem(const YAML::Exception& e, const LineIndex& lines) {
  namespace msg = YAML::ErrorMsg;
  const std::string_view text = lines.text();
  const std::size_t pos = std::min(static_cast<std::size_t>(std::max(0, e.mark.pos)), text.size());
  const auto problem = [&](std::size_t at, std::string message) {
    return Problem{lines.at(at), "", "not valid YAML: " + std::move(message)};
  };
  if (const auto bracket = unclosed_bracket(text, pos); bracket && bracket->pos < pos) {
    const bool list = text[bracket->pos] == '[';
    std::string message = list ? "this [ is never closed: end the list with ]" : "this { is never closed: end the "
                                                                                 "mapping with }";
    message += bracket->comment_inside
                   ? "; a # after a space begins a comment, which hides the rest of its line: quote a text that "
                     "holds it (color: \"#E34F26\")"
                   : std::string(", or quote a text that begins with ") + (list ? "[" : "{");
    return problem(bracket->pos, std::move(message));
  }
  std::size_t line_start = pos;
  while (line_start > 0 && text[line_start - 1] != '\n') --line_start;
  const std::size_t indent_end = std::min(text.find_first_not_of(" \t", line_start), text.size());
  if (text.substr(line_start, indent_end - line_start).find('\t') != std::string_view::npos ||
      e.msg.starts_with(msg::TAB_IN_INDENTATION))
    return problem(line_start, "a tab in the indentation: indent with spaces only");
  const char here = pos < text.size() ? text[pos] : '\0';
  if (e.msg == msg::END_OF_SEQ_FLOW || e.msg == msg::END_OF_MAP_FLOW)
    return problem(pos, "a [ or { above is never closed: end it with ] or }");
  if (e.msg == msg::MAP_VALUE)
    return problem(pos,
                   "a \": \" where no key can begin: quote a text that holds \": \" (title: \"a: b\"), or "
                   "line the key up with the keys of its mapping");
  if (e.msg == msg::END_OF_MAP || e.msg == msg::END_OF_SEQ || e.msg == msg::MAP_KEY)
    return problem(pos,
                   "this line's indentation does not fit the lines above: a key lines up with the other keys "
                   "of its mapping, a list item (\"- \") with the other items of its list");
  if (e.msg == msg::BLOCK_ENTRY)
    return problem(pos,
                   "a list item (\"- \") where none can stand: line it up with the other items of its list, "
                   "under the key the list belongs to");
  if (e.msg == msg::FLOW_END)
    return problem(pos, std::string("this ") + (here == '}' ? "}" : "]") +
                            " closes nothing: remove it, or quote the text it is part of");
  if (e.msg == msg::UNKNOWN_TOKEN)
    return problem(
        pos, "a text that begins with " + std::string(1, here == '\0' ? '@' : here) + " must be in quotes");
  if (e.msg.starts_with(msg::UNKNOWN_ANCHOR))
    return problem(pos,
                   "a text that begins with * names an anchor (&name) given above, and there is none: "
                   "put the text in quotes");
  if (e.msg == msg::ALIAS_NOT_FOUND || e.msg == msg::ANCHOR_NOT_FOUND ||
      e.msg.starts_with("invalid anchor") || e.msg.starts_with("invalid alias"))
    return problem(pos, "a text that begins with * or & must be in quotes");
  if (e.msg.starts_with(msg::INVALID_ESCAPE))
    return problem(
        pos, "\\" + e.msg.substr(std::string_view(msg::INVALID_ESCAPE).size()) +
                 " is no escape in a double-quoted text: write \\\\ for a backslash, or use single quotes");
  if (e.msg == msg::EOF_IN_SCALAR)
    return problem(pos, "a quoted text is never closed: end it with its quote");
  if (e.msg == msg::DOC_IN_SCALAR)
    return problem(pos, "a line that begins with --- or ... ends the document: indent it, or quote the text");
  if (e.msg == msg::CHAR_IN_BLOCK || e.msg.starts_with("cannot set zero indentation"))
    return problem(
        pos,
        "after | or > only an indentation number or - and + may stand: the text begins on the next "
        "line");
  if (e.msg.starts_with("cannot assign multiple"))
    return problem(pos, "a value can carry one anchor (&), one tag (!) and no alias beside them");
  return problem(pos, e.msg);
}

// yaml-cpp reads from a stream: this one reads the text where it is, without a copy.
class TextBuffer : public std::streambuf {
 public:
  explicit TextBuffer(std::string_view text) {
    char* begin = const_cast<char*>(text.data());  // only ever read
    setg(begin, begin, begin + text.size());
  }
};

// A pass over the parser's events, beside the loading, that stops at what the reader must not walk:
// nesting past the limit, aliases that stand for too much once copied (each alias counts for the whole
// value its anchor names, aliases within included) or for a value they stand inside. It stops at the
// first value of a second document, unread.
class Survey : public YAML::EventHandler {
 public:
  struct Refused {
    YAML::Mark at;
    std::string message;
  };
  struct SecondDocument {
    YAML::Mark at;
  };

  Survey(const ReadLimits& limits, const LineIndex& lines) : limits_(limits), lines_(lines) {}

  bool past_first() const { return documents_ > 1; }

  void OnDocumentStart(const YAML::Mark&) override {
    ++documents_;
    anchors_.clear();  // anchors are numbered anew in each document
  }
  void OnDocumentEnd() override {}

  void OnAnchor(const YAML::Mark& at, const std::string& name) override { next_anchor_ = {name, at}; }

  void OnNull(const YAML::Mark& at, YAML::anchor_t anchor) override { scalar(at, anchor, 0); }
  void OnScalar(const YAML::Mark& at, const std::string&, YAML::anchor_t anchor,
                const std::string& value) override {
    scalar(at, anchor, value.size());
  }
  void OnSequenceStart(const YAML::Mark& at, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(at, anchor);
  }
  void OnMapStart(const YAML::Mark& at, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(at, anchor);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapEnd() override { close(); }

  void OnAlias(const YAML::Mark& at, YAML::anchor_t anchor) override {
    value(at);
    const Anchor* named = anchor < anchors_.size() ? &anchors_[anchor] : nullptr;
    if (named == nullptr || !named->closed)
      throw Refused{
          at, "the alias" + of(named) + " stands inside the value it names, which would repeat without end"};
    values_ += named->values;
    bytes_ += named->bytes;
    copied_values_ += named->values;
    copied_bytes_ += named->bytes;
    if (copied_values_ > limits_.alias_values)
      throw Refused{at, "with the alias" + of(named) + ", the file's aliases repeat more than " +
                            grouped(limits_.alias_values) + " values: write the entries out instead"};
    if (copied_bytes_ > limits_.alias_bytes)
      throw Refused{at, "with the alias" + of(named) + ", the file's aliases repeat more than " +
                            bytes(limits_.alias_bytes) + " of text: write the entries out instead"};
  }

 private:
  struct Anchor {
    std::string name;
    YAML::Mark at;
    bool closed = false;
    std::uint64_t values = 0, bytes = 0;  // of the value it names, its aliases copied
  };
  struct Open {
    YAML::anchor_t anchor;
    std::uint64_t values, bytes;  // counted before it
  };

  static std::string bytes(std::uint64_t n) {
    return n % (1u << 20) == 0 ? grouped(n >> 20) + " MiB" : grouped(n) + " bytes";
  }

  std::string of(const Anchor* a) const {
    if (a == nullptr) return "";
    return " *" + a->name + " (anchored at line " + std::to_string(lines_.at(a->at.pos).line) + ")";
  }

  void value(const YAML::Mark& at) {
    if (documents_ > 1) throw SecondDocument{at};
    ++values_;
  }

  void name(YAML::anchor_t anchor) {
    if (anchor == YAML::NullAnchor) return;
    if (anchors_.size() <= anchor) anchors_.resize(anchor + 1);
    anchors_[anchor] = {std::move(next_anchor_.name), next_anchor_.at};
    next_anchor_ = {};
  }

  void scalar(const YAML::Mark& at, YAML::anchor_t anchor, std::size_t size) {
    value(at);
    bytes_ += size;
    if (anchor == YAML::NullAnchor) return;
    name(anchor);
    Anchor& a = anchors_[anchor];
    a.closed = true;
    a.values = 1;
    a.bytes = size;
  }

  void open(const YAML::Mark& at, YAML::anchor_t anchor) {
    if (open_.size() >= limits_.depth)
      throw Refused{at, "nested deeper than " + grouped(limits_.depth) +
                            " levels (lists and mappings inside each other), where a site file needs 5"};
    open_.push_back({anchor, values_, bytes_});
    value(at);
    name(anchor);
  }

  void close() {
    const Open o = open_.back();
    open_.pop_back();
    if (o.anchor == YAML::NullAnchor) return;
    Anchor& a = anchors_[o.anchor];
    a.closed = true;
    a.values = values_ - o.values;
    a.bytes = bytes_ - o.bytes;
  }

  const ReadLimits& limits_;
  const LineIndex& lines_;
  int documents_ = 0;
  std::vector<Open> open_;
  std::vector<Anchor> anchors_;  // by the parser's number
  struct {
    std::string name;
    YAML::Mark at;
  } next_anchor_;
  std::uint64_t values_ = 0, bytes_ = 0;                // of the document as the reader would walk it
  std::uint64_t copied_values_ = 0, copied_bytes_ = 0;  // of that, what aliases repeat
};

// What the survey found: the problem that stops the reader, a second document, or a syntax error past the
// first document (which loading, reading the first only, does not meet).
struct Findings {
  std::optional<Problem> refused;
  std::optional<Problem> second_document;
  std::exception_ptr past_first;
};

Findings survey(std::string_view source, const ReadLimits& limits, const LineIndex& lines) {
  Findings found;
  TextBuffer buffer(source);
  std::istream in(&buffer);
  YAML::Parser parser(in);
  Survey survey(limits, lines);
  try {
    while (parser.HandleNextDocument(survey)) {
    }
  } catch (const Survey::Refused& r) {
    found.refused = Problem{lines.at(r.at.pos), "", r.message};
  } catch (const Survey::SecondDocument& d) {
    found.second_document = Problem{lines.at(d.at.pos), "", "a site file holds one document"};
  } catch (const YAML::Exception&) {
    if (survey.past_first()) found.past_first = std::current_exception();
  }
  return found;
}

// Whether the text may hold what the survey stops: an anchor, a second document, or nesting near the bound.
// An over-estimate from one pass over the bytes, so that an ordinary file is parsed once, not twice.
bool may_need_survey(std::string_view text, const ReadLimits& limits) {
  const auto blank = [&](std::size_t p) {
    return p >= text.size() || text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n';
  };
  std::size_t flow = 0;  // brackets opened and not closed, quotes not minded
  for (std::size_t p = 0; p < text.size(); ++p) {
    if (p == 0 || text[p - 1] == '\n') {
      const std::string_view line = text.substr(p, 3);
      if (p > 0 && (line == "---" || line == "...")) return true;
      // Each level of block nesting takes a column of indentation or a "- " (or "? ") of its own.
      std::size_t q = p, levels = 0;
      for (; q < text.size() && text[q] == ' '; ++q) ++levels;
      for (; q + 1 < text.size() && (text[q] == '-' || text[q] == '?') && blank(q + 1); q += 2) {
        ++levels;
        while (q + 2 < text.size() && text[q + 2] == ' ') ++q;
      }
      if (2 * levels + 1 + flow >= limits.depth) return true;
    }
    switch (text[p]) {
      case '&':
        if (!blank(p + 1)) return true;
        break;
      case '[':
      case '{':
        if (++flow >= limits.depth) return true;
        break;
      case ']':
      case '}':
        if (flow > 0) --flow;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

ReadResult read_site(std::string_view text, const ReadLimits& limits) {
  ReadResult result;
  // Each run of bytes that are not UTF-8 is read as "_"s (a character plain everywhere in YAML, where "?"
  // is an indicator in a flow) and reported where it begins, so that the rest of the file is still checked.
  std::string clean;
  std::vector<std::size_t> invalid;
  std::size_t run_end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t bad = text::invalid_utf8_at(text.substr(at));
    if (bad == std::string_view::npos) break;
    if (invalid.empty()) clean = text;
    if (invalid.empty() || run_end != at + bad) invalid.push_back(at + bad);
    clean[at + bad] = '_';
    at += bad + 1;
    run_end = at;
  }
  const std::string_view source = invalid.empty() ? text : std::string_view(clean);
  const LineIndex lines(source);
  Reader reader(lines, result.problems, !invalid.empty());
  try {
    // The first document is loaded while the survey runs: loading is safe (yaml-cpp keeps one copy of what
    // aliases name, and bounds its own recursion); walking what was loaded waits for the survey's word.
    std::future<Findings> surveyed;
    if (may_need_survey(source, limits))
      surveyed = std::async(std::launch::async, survey, source, std::cref(limits), std::cref(lines));
    YAML::Node document;
    std::exception_ptr load_error;
    try {
      TextBuffer buffer(source);
      std::istream in(&buffer);
      document = YAML::Load(in);
    } catch (const YAML::Exception&) {
      load_error = std::current_exception();
    }
    Findings found = surveyed.valid() ? surveyed.get() : Findings{};
    if (found.refused) {
      result.problems.push_back(std::move(*found.refused));
      result.readable = false;
    } else {
      if (load_error) std::rethrow_exception(load_error);
      if (found.past_first) std::rethrow_exception(found.past_first);
      SiteReader(reader, result.site).root(document);
      // A document that is a text or a list is no site at all: its one problem says so.
      if (!document.IsNull() && !document.IsMap()) result.readable = false;
      if (found.second_document) result.problems.push_back(std::move(*found.second_document));
    }
  } catch (const YAML::Exception& e) {
    result.problems.push_back(syntax_problem(e, lines));
    result.readable = false;
  }
  auto spots = reader.spots();
  std::stable_sort(spots.begin(), spots.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Runs on one line within one value are one problem: a line of binary noise is one.
  const std::string* last_path = nullptr;
  int last_line = 0;
  for (const std::size_t pos : invalid) {
    const auto after = std::upper_bound(spots.begin(), spots.end(), pos,
                                        [](std::size_t p, const auto& spot) { return p < spot.first; });
    static const std::string k_no_path;
    const std::string& path = after == spots.begin() ? k_no_path : std::prev(after)->second;
    const Mark at = lines.at(pos);
    if (last_path != nullptr && at.line == last_line && *last_path == path) continue;
    last_path = &path;
    last_line = at.line;
    result.problems.push_back({at, path, "not valid UTF-8"});
  }
  return result;
}

}  // namespace content
