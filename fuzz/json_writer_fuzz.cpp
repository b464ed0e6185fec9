// The JSON writer: records filled with any texts (and any dates, integers, nulls) are written as text
// that a strict JSON parser accepts, and every string reads back as the text that went in. Texts come
// from the database as UTF-8 (the row mapper refuses anything else), so only UTF-8 texts go in.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/writer.hpp"
#include "records/records.hpp"
#include "text/utf8.hpp"

namespace {

// RFC 8259, strictly: no trailing commas, no leading zeros, no raw control characters, UTF-8 only,
// \u escapes with surrogates in pairs. Collects every decoded string value (keys aside), in order.
class StrictJson {
 public:
  explicit StrictJson(std::string_view text) : s_(text) {}

  bool parse() {
    if (!text::is_valid_utf8(s_)) return false;
    if (!value(0)) return false;
    return p_ == s_.size();  // the writer emits no whitespace, so none is accepted here either
  }
  std::vector<std::string> strings;

 private:
  bool value(int depth) {
    if (depth > 64 || p_ >= s_.size()) return false;
    switch (s_[p_]) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"': {
        std::string out;
        if (!string(out)) return false;
        strings.push_back(std::move(out));
        return true;
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }
  bool literal(std::string_view word) {
    if (s_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }
  bool object(int depth) {
    ++p_;
    if (peek('}')) return ++p_, true;
    for (;;) {
      std::string key;
      if (!peek('"') || !string(key) || !peek(':')) return false;
      ++p_;
      if (!value(depth + 1)) return false;
      if (peek('}')) return ++p_, true;
      if (!peek(',')) return false;
      ++p_;
    }
  }
  bool array(int depth) {
    ++p_;
    if (peek(']')) return ++p_, true;
    for (;;) {
      if (!value(depth + 1)) return false;
      if (peek(']')) return ++p_, true;
      if (!peek(',')) return false;
      ++p_;
    }
  }
  bool number() {
    const std::size_t start = p_;
    if (peek('-')) ++p_;
    if (peek('0')) {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    if (peek('.')) {
      ++p_;
      if (!digits()) return false;
    }
    if (peek('e') || peek('E')) {
      ++p_;
      if (peek('+') || peek('-')) ++p_;
      if (!digits()) return false;
    }
    return p_ > start;
  }
  bool digits() {
    const std::size_t start = p_;
    while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    return p_ > start;
  }
  bool hex4(unsigned& v) {
    if (p_ + 4 > s_.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[p_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        return false;
    }
    return true;
  }
  static void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  bool string(std::string& out) {
    ++p_;
    for (;;) {
      if (p_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[p_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (p_ >= s_.size()) return false;
      switch (s_[p_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned v = 0;
          if (!hex4(v)) return false;
          if (v >= 0xDC00 && v <= 0xDFFF) return false;
          if (v >= 0xD800 && v <= 0xDBFF) {
            unsigned low = 0;
            if (s_.substr(p_, 2) != "\\u") return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
          }
          put_utf8(out, static_cast<char32_t>(v));
          break;
        }
        default:
          return false;
      }
    }
  }
  bool peek(char c) const { return p_ < s_.size() && s_[p_] == c; }

  std::string_view s_;
  std::size_t p_ = 0;
};

// A text that is valid UTF-8 (cut at its first ill-formed byte), or none.
std::optional<std::string> any_text(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return std::nullopt;
  std::string s = in.ConsumeRandomLengthString(64);
  if (!text::is_valid_utf8(s)) s.resize(text::invalid_utf8_at(s));
  return s;
}

// Parses strictly and compares the string values with the texts that went in, in order.
void check(const std::string& json, const std::vector<std::string>& texts) {
  StrictJson parser(json);
  if (!parser.parse() || parser.strings != texts) std::abort();
}

template <class... Fields>
void collect(std::vector<std::string>& out, const Fields&... fields) {
  ((fields ? out.push_back(*fields) : void()), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<records::Info> infos;
  std::vector<records::Skills> skills;
  std::vector<records::AllSkills> all;
  std::vector<std::optional<records::Date>> dates;
  std::vector<std::string> info_texts, skill_texts, all_texts;
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: {
        records::Info r;
        r.full_name = any_text(in);
        r.phone_number = any_text(in);
        r.description = any_text(in);
        collect(info_texts, r.full_name, r.phone_number, r.description);
        infos.push_back(std::move(r));
        break;
      }
      case 1: {
        records::Skills r;
        if (in.ConsumeBool()) r.id = in.ConsumeIntegral<std::int32_t>();
        r.skill = any_text(in);
        r.color = any_text(in);
        if (in.ConsumeBool()) r.is_shown = in.ConsumeBool();
        collect(skill_texts, r.skill, r.color);
        skills.push_back(std::move(r));
        break;
      }
      case 2: {
        records::AllSkills r;
        if (in.ConsumeBool()) r.project_id = in.ConsumeIntegral<std::int32_t>();
        r.skill = any_text(in);
        r.icon = any_text(in);
        collect(all_texts, r.skill, r.icon);
        all.push_back(std::move(r));
        break;
      }
      default:
        dates.push_back(records::date_from_pg_days(in.ConsumeIntegral<std::int32_t>()));
        break;
    }
  }
  check(json::to_json(infos), info_texts);
  check(json::to_json(skills), skill_texts);
  check(json::to_json(all), all_texts);
  // Dates are strings too; only their JSON form is checked.
  if (!StrictJson(json::to_json(dates)).parse()) std::abort();
  // Arrays of arrays, as the documents of grouped records are written.
  check(json::to_json(std::vector<std::vector<records::Skills>>{skills, {}}), skill_texts);
  return 0;
}
