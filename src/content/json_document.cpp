#include "content/json_document.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/serialize.hpp>
#include <cstdio>
#include <limits>

#include "content/problem.hpp"
#include "text/utf8.hpp"

namespace content {

namespace {

namespace json = boost::json;

// Builds the values as the parser meets them; where each begins is found afterwards (the parser does not
// say), in the same order.
class Builder {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  Builder(JsonValue& root, std::size_t most) : root_(root), most_(most) {}

  bool too_many() const { return too_many_; }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_array_begin(json::error_code& ec) { return open(JsonValue::Kind::array, ec); }
  bool on_array_end(std::size_t, json::error_code&) { return close(); }
  bool on_object_begin(json::error_code& ec) { return open(JsonValue::Kind::object, ec); }
  bool on_object_end(std::size_t, json::error_code&) { return close(); }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
    JsonValue* v = place(ec);
    if (!v) return false;
    v->kind = JsonValue::Kind::string;
    v->text = std::move(part_.append(s.data(), s.size()));
    part_.clear();
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
    if (!count(ec)) return false;
    stack_.back()->members.push_back({std::move(part_.append(s.data(), s.size())), 0, {}});
    part_.clear();
    return true;
  }
  // The text is taken from the file afterwards, as written.
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, json::error_code& ec) {
    return scalar(JsonValue::Kind::number, ec);
  }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code& ec) {
    return scalar(JsonValue::Kind::number, ec);
  }
  bool on_double(double, json::string_view, json::error_code& ec) {
    return scalar(JsonValue::Kind::number, ec);
  }
  bool on_bool(bool b, json::error_code& ec) {
    JsonValue* v = place(ec);
    if (!v) return false;
    v->kind = JsonValue::Kind::boolean;
    v->text = b ? "true" : "false";
    return true;
  }
  bool on_null(json::error_code& ec) { return scalar(JsonValue::Kind::null, ec); }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  bool count(json::error_code& ec) {
    if (++values_ <= most_) return true;
    too_many_ = true;
    ec = json::error::exception;  // any error stops the parser; too_many() says which
    return false;
  }

  // Where the next value goes: the document, the open list's next item, or the value of the key just read.
  // A container's vector grows only while it is the innermost one open, so the pointers held stay valid.
  JsonValue* place(json::error_code& ec) {
    if (!count(ec)) return nullptr;
    if (stack_.empty()) return &root_;
    JsonValue& open = *stack_.back();
    return open.kind == JsonValue::Kind::array ? &open.items.emplace_back() : &open.members.back().value;
  }

  bool scalar(JsonValue::Kind kind, json::error_code& ec) {
    JsonValue* v = place(ec);
    if (!v) return false;
    v->kind = kind;
    return true;
  }

  bool open(JsonValue::Kind kind, json::error_code& ec) {
    JsonValue* v = place(ec);
    if (!v) return false;
    v->kind = kind;
    stack_.push_back(v);
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  JsonValue& root_;
  std::size_t most_;
  std::size_t values_ = 0;
  bool too_many_ = false;
  std::vector<JsonValue*> stack_;
  std::string part_;
};

bool ends_token(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' || c == ':';
}

// Where each value and key of a well-formed JSON text begins, in the order of the text. Between two of
// them stand only spaces, commas, colons and closing brackets, so this needs to know strings and nothing
// else of the grammar.
std::vector<std::size_t> starts(std::string_view t, std::size_t from) {
  std::vector<std::size_t> out;
  for (std::size_t i = from; i < t.size();) {
    const char c = t[i];
    if (ends_token(c)) {
      ++i;
    } else if (c == '"') {
      out.push_back(i++);
      while (i < t.size() && t[i] != '"') i += t[i] == '\\' ? 2 : 1;
      ++i;
    } else if (c == '{' || c == '[') {
      out.push_back(i++);
    } else {
      out.push_back(i);
      while (i < t.size() && !ends_token(t[i])) ++i;
    }
  }
  return out;
}

// Gives each value and key its place, in the order the parser built them; a number its text.
void place(JsonValue& v, std::string_view t, const std::vector<std::size_t>& at, std::size_t& next) {
  v.at = at[next++];
  if (v.kind == JsonValue::Kind::number) {
    std::size_t end = v.at;
    while (end < t.size() && !ends_token(t[end])) ++end;
    v.text = t.substr(v.at, end - v.at);
  }
  for (JsonValue& item : v.items) place(item, t, at, next);
  for (JsonValue::Member& m : v.members) {
    m.key_at = at[next++];
    place(m.value, t, at, next);
  }
}

bool hex_digits(std::string_view s) {
  return s.size() == 4 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// What is wrong where the parser stopped, in the owner's words where the bytes there say more than the
// parser's message; `at` moves to the escape an unpaired surrogate is written with.
std::string mistake(std::string_view t, std::size_t& at, const json::error_code& ec,
                    const JsonLimits& limits) {
  if (ec == json::error::too_deep)
    return "nested deeper than " + std::to_string(limits.depth) +
           " levels (lists and objects inside each other)";
  if (at >= t.size())
    return "not valid JSON: the file ends before its value does (a {, [ or \" never closed, or nothing at "
           "all)";
  const auto c = static_cast<unsigned char>(t[at]);
  // A \u escape of a surrogate not paired: the parser stops just after it, or at it for a trailing one.
  for (const std::size_t escape : {at >= 6 ? at - 6 : t.size(), at})
    if (escape + 6 <= t.size() && t.substr(escape, 2) == "\\u" && hex_digits(t.substr(escape + 2, 4))) {
      const unsigned long unit = std::stoul(std::string(t.substr(escape + 2, 4)), nullptr, 16);
      if (unit < 0xD800 || unit > 0xDFFF) continue;
      at = escape;
      return "not valid JSON: " + std::string(t.substr(escape, 6)) +
             " is half of a surrogate pair, no character: write both halves (\\ud83d\\ude00) or the "
             "character itself";
    }
  if (c < 0x20) {
    char code[8];
    std::snprintf(code, sizeof code, "%04X", c);
    return std::string("not valid JSON: a raw control character (U+") + code +
           ") in a text: write it as an escape (\\t, \\n, \\u001B)";
  }
  if (c == '\'') return "not valid JSON: a text is written in double quotes (\"…\"), not single ones";
  if (c == '/') return "not valid JSON: JSON has no comments";
  if (c == '}' || c == ']') {
    std::size_t before = at;
    while (before > 0 &&
           (t[before - 1] == ' ' || t[before - 1] == '\t' || t[before - 1] == '\r' || t[before - 1] == '\n'))
      --before;
    if (before > 0 && t[before - 1] == ',')
      return std::string("not valid JSON: a comma before this ") + t[at] + ", which JSON does not allow";
  }
  return "not valid JSON (" + ec.message() + ")";
}

void write(const JsonValue& v, bool indent, std::size_t level, std::string& out) {
  const auto next_line = [&](std::size_t depth) {
    if (!indent) return;
    out += '\n';
    out.append(2 * depth, ' ');
  };
  switch (v.kind) {
    case JsonValue::Kind::null:
      out += "null";
      return;
    case JsonValue::Kind::boolean:
    case JsonValue::Kind::number:
      out += v.text;
      return;
    case JsonValue::Kind::string:
      out += json::serialize(json::string_view(v.text));
      return;
    case JsonValue::Kind::array:
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += indent ? "," : ", ";
        next_line(level + 1);
        write(v.items[i], indent, level + 1, out);
      }
      if (!v.items.empty()) next_line(level);
      out += ']';
      return;
    case JsonValue::Kind::object:
      out += '{';
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i > 0) out += indent ? "," : ", ";
        next_line(level + 1);
        out += json::serialize(json::string_view(v.members[i].key));
        out += ": ";
        write(v.members[i].value, indent, level + 1, out);
      }
      if (!v.members.empty()) next_line(level);
      out += '}';
      return;
  }
}

}  // namespace

JsonRead read_json(std::string_view text, const JsonLimits& limits) {
  JsonRead out;
  const std::size_t begin = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  // Checked first, and on its own: the parser would call a stray byte a syntax error.
  if (const std::size_t bad = text::invalid_utf8_at(text.substr(begin)); bad != std::string_view::npos) {
    out.error = "not valid UTF-8: a JSON text is UTF-8 throughout";
    out.error_at = begin + bad;
    return out;
  }
  json::parse_options options;
  options.max_depth = limits.depth;
  json::basic_parser<Builder> parser(options, out.root, limits.values);
  json::error_code ec;
  const std::size_t read = begin + parser.write_some(false, text.data() + begin, text.size() - begin, ec);
  if (parser.handler().too_many()) {
    out.error = "holds more than " + grouped(limits.values) + " values, where a résumé needs a few thousand";
    out.error_at = read;
  } else if (ec) {
    out.error_at = read;
    out.error = mistake(text, out.error_at, ec, limits);
  } else if (read < text.size()) {
    out.error = "not valid JSON: something after the value, where a file holds one";
    out.error_at = read;
  }
  if (!out.error.empty()) {
    out.root = {};
    return out;
  }
  const std::vector<std::size_t> at = starts(text, begin);
  std::size_t next = 0;
  place(out.root, text, at, next);
  return out;
}

std::string write_json(const JsonValue& v, bool indent) {
  std::string out;
  write(v, indent, 0, out);
  return out;
}

}  // namespace content
