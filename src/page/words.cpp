/*
 * Turns gettext PO text into one table of words per language and answers lookups from them. The
 * Dictionary constructor runs each file through parse_po, takes its language from po_language or,
 * for a file of the directory, from the file's name, and merges the keyed entries into tables_.
 * words() then lays the tables matching a tag over a copy of the English one, so a Words does not
 * depend on its Dictionary afterwards. Table names and tags are both lower-cased and written with
 * '-', which is how a tag finds its table.
 */
#include "page/words.hpp"

#include <algorithm>
#include <stdexcept>

#include "sys/file.hpp"
#include "text/ascii.hpp"

namespace page {

namespace {

// One quoted PO string at `s` (after its opening quote is checked), its escapes undone.
bool unquote(std::string_view s, std::string& out, std::string& why) {
  // The length is tested because a lone quote character is both front and back.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') {
    why = "a string in double quotes was expected";
    return false;
  }
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      why = "a double quote inside a string is written \\\"";
      return false;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    // The escaped character must lie before the closing quote: for "a\" i becomes 3 in a size of
    // 4, and the string is refused.
    if (++i + 1 >= s.size()) {
      why = "a string ends with a lone backslash";
      return false;
    }
    switch (s[i]) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        why = std::string("unknown escape \\") + s[i];
        return false;
    }
  }
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Builds one entry at a time: current gathers its strings, target points at the one last written,
// and finish() stores or drops it. One unreadable line fails the whole text.
std::optional<std::vector<PoEntry>> parse_po(std::string_view text, std::string& why) {
  std::vector<PoEntry> entries;
  PoEntry current;
  bool fuzzy = false, any = false, has_id = false;
  std::string* target = nullptr;  // the string a continued line adds to
  const auto finish = [&] {
    // An entry without a msgid is dropped silently, like a fuzzy one; the state is reset either
    // way.
    if (any && has_id && !fuzzy) entries.push_back(std::move(current));
    current = {};
    fuzzy = any = has_id = false;
    target = nullptr;
  };
  std::size_t number = 0;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = trimmed(text.substr(start, end - start));
    start = end + 1;
    ++number;
    const auto fail = [&](std::string message) {
      why = "line " + std::to_string(number) + ": " + message;
      return std::nullopt;
    };
    if (line.empty()) continue;
    if (line.front() == '#') {
      // A comment begins the next entry; "#," flags it.
      if (any && target != nullptr && !current.str.empty()) finish();
      if (line.starts_with("#,") && line.find("fuzzy") != std::string_view::npos) fuzzy = true;
      continue;
    }
    std::string* field = nullptr;
    std::string_view rest;
    for (auto [keyword, member] : {std::pair{std::string_view("msgctxt"), &current.context},
                                   {std::string_view("msgid"), &current.id},
                                   {std::string_view("msgstr"), &current.str}}) {
      // The character after the keyword keeps msgid from matching msgid_plural, and msgstr from
      // matching msgstr[0].
      if (line.starts_with(keyword) && line.size() > keyword.size() &&
          (line[keyword.size()] == ' ' || line[keyword.size()] == '"')) {
        field = member;
        rest = trimmed(line.substr(keyword.size()));
        break;
      }
    }
    if (field == nullptr) {
      if (line.front() != '"') {
        if (line.starts_with("msgid_plural") || line.starts_with("msgstr["))
          return fail("plural forms are not used by the page's words");
        return fail("msgctxt, msgid, msgstr or a continued string was expected");
      }
      if (target == nullptr) return fail("a string continues no msgctxt, msgid or msgstr");
      // Appends without clearing, so "ab" continued by "cd" reads as abcd.
      if (!unquote(line, *target, why)) return fail(why);
      continue;
    }
    // A new msgctxt, or a msgid after a complete entry, begins the next entry.
    if ((field == &current.context || field == &current.id) && any && (has_id && target == &current.str))
      finish();
    if (field == &current.id) has_id = true;
    if (field == &current.str && !has_id) return fail("msgstr without its msgid");
    any = true;
    // finish() resets current in place, so field still points at the right member here.
    field->clear();
    if (!unquote(rest, *field, why)) return fail(why);
    target = field;
  }
  finish();
  return entries;
}

// parse_po has already turned the header's \n escapes into line breaks, so each field is a line
// here: "Language: fr" gives "fr". A fuzzy header was dropped there, and its language counts as
// unnamed.
std::string po_language(const std::vector<PoEntry>& entries) {
  for (const PoEntry& e : entries) {
    if (!e.id.empty() || !e.context.empty()) continue;
    for (std::size_t start = 0; start < e.str.size();) {
      const std::size_t end = std::min(e.str.find('\n', start), e.str.size());
      const std::string_view line = std::string_view(e.str).substr(start, end - start);
      if (line.starts_with("Language:")) return std::string(trimmed(line.substr(9)));
      start = end + 1;
    }
  }
  return {};
}

// For a missing key the reference is to a per-thread string that the next miss on the same thread
// overwrites; copy it to keep it longer.
const std::string& Words::operator[](std::string_view key) const {
  const auto found = table.find(key);
  if (found != table.end()) return found->second;
  static thread_local std::string missing;
  missing = key;
  return missing;
}

// Only the first placeholder is replaced: "Since {year}" with year and 2020 gives "Since 2020". A
// pattern without it comes back unchanged.
std::string Words::fill(std::string_view key, std::string_view name, std::string_view value) const {
  std::string out = (*this)[key];
  // (Appended, not "{" + name: GCC 12 warns falsely of an overlap in that form.)
  std::string placeholder(1, '{');
  placeholder.append(name).push_back('}');
  if (const std::size_t at = out.find(placeholder); at != std::string::npos)
    out.replace(at, placeholder.size(), value);
  return out;
}

Dictionary::Dictionary(const std::filesystem::path& dir,
                       const std::vector<std::filesystem::path>& overrides) {
  const auto read = [&](const std::filesystem::path& file, const std::string& fallback_language) {
    std::string text, why;
    if (const int error = sys::read_file(file, text, 1 << 20); error != 0)
      throw std::runtime_error(file.string() + ": " + std::generic_category().message(error));
    const auto entries = parse_po(text, why);
    if (!entries) throw std::runtime_error(file.string() + ":" + why);
    std::string language = text::ascii_lower(po_language(*entries));
    if (language.empty()) language = fallback_language;
    if (language.empty())
      throw std::runtime_error(file.string() + ": its header names no language (\"Language: fr\\n\")");
    std::replace(language.begin(), language.end(), '_', '-');
    // Files naming the same language share a table, and the one read later wins for a key both
    // give.
    auto& table = tables_[language];
    for (const PoEntry& e : *entries)
      if (!e.context.empty()) table[e.context] = e.str.empty() ? e.id : e.str;
  };
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.path().extension() == ".po") files.push_back(entry.path());
  // A directory that cannot be opened makes the loop above run zero times, so the error is looked
  // at here.
  if (ec) throw std::runtime_error(dir.string() + ": " + ec.message());
  // Directory order is unspecified; sorting makes the winner among files of one language
  // predictable.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) read(f, text::ascii_lower(f.stem().string()));
  // words() relies on this table being there. Overrides are read afterwards, so an English one
  // cannot stand in for it.
  if (!tables_.contains("en"))
    throw std::runtime_error(dir.string() + ": no en.po, the words every page falls back to");
  // No fallback language is given, so an override must name its own in its header.
  for (const auto& f : overrides) read(f, {});
}

Words Dictionary::words(std::string_view tag) const {
  Words w;
  w.table = tables_.at("en");
  std::string wanted = text::ascii_lower(tag);
  std::replace(wanted.begin(), wanted.end(), '_', '-');
  // The language alone, then the whole tag: a regional table adds to its language's.
  std::vector<std::string> names{wanted.substr(0, wanted.find('-'))};
  if (names.front() != wanted) names.push_back(wanted);
  // Later names win: "pt-BR" applies pt, then pt-br, and keys neither has stay English. Middle
  // forms are not tried: zh-Hant-TW skips zh-hant.
  for (const std::string& name : names) {
    const auto found = tables_.find(name);
    if (found == tables_.end()) continue;
    w.translated = true;
    for (const auto& [key, word] : found->second) w.table[key] = word;
  }
  if (wanted.starts_with("en")) w.translated = true;
  return w;
}

}  // namespace page
