#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The page's own words (headings, "Present", link labels), one table per language, kept as gettext PO
// files that translators' tools read: each entry's msgctxt is the word's key, its msgstr the word (an
// empty one reads as the English msgid).
namespace page {

struct PoEntry {
  std::string context;
  std::string id;
  std::string str;
};

// The entries of a PO file's text; nullopt with `why` ("line 12: …") for text it cannot read. Reads the
// part of the format the tables use: comments, msgctxt, msgid, msgstr, strings continued on the next line,
// the C escapes; fuzzy entries are skipped, as msgfmt does.
std::optional<std::vector<PoEntry>> parse_po(std::string_view text, std::string& why);

// The "Language:" of a PO file's header entry (msgid ""), or empty.
std::string po_language(const std::vector<PoEntry>& entries);

class Words {
 public:
  // The word for `key`; the key itself when no table has it (a renderer bug, visible on the page).
  const std::string& operator[](std::string_view key) const;
  // `pattern` with "{name}" replaced by `value`.
  std::string fill(std::string_view key, std::string_view name, std::string_view value) const;
  // Whether the page's language had a table of its own (otherwise its words are English).
  bool translated = false;

  std::map<std::string, std::string, std::less<>> table;
};

// The tables of a words directory (LANG.po) and the owner's own files, which replace the words they give
// for the language their header names.
class Dictionary {
 public:
  // Reads DIR/*.po and then each of `overrides`; throws std::runtime_error naming the file and line.
  Dictionary(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& overrides);

  // The words for a language tag ("pt-BR" reads pt.po unless pt-BR.po exists); English ones, translated
  // false, for a language without a table.
  Words words(std::string_view tag) const;

 private:
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> tables_;
};

}  // namespace page
