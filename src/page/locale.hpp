#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/date.hpp"

// What ICU knows of a page's language: its direction, its dates, the names it gives languages, where a
// text may be cut.
namespace page {

enum class Precision { year, month, day };

// Its ICU formatters are made when first used, so that one made only for a direction or a name costs
// little; it is used by one thread at a time.
class PageLocale {
 public:
  // `tag` is a BCP 47 language tag ("en", "pt-BR"); one ICU cannot read gives the root locale's forms.
  explicit PageLocale(std::string_view tag);
  ~PageLocale();
  PageLocale(PageLocale&&) noexcept;

  // The tag as the page's lang attribute writes it ("und" for none).
  const std::string& tag() const { return tag_; }
  bool right_to_left() const { return rtl_; }
  // "en_US" for og:locale: the language and its likeliest region.
  std::string open_graph() const;

  // "Jan 2024", "2024年1月", "2024", "17 April 1996", as the locale writes them.
  std::string date(const records::Date& date, Precision precision) const;
  // What stands between the two ends of a period: " – ", "～" in Japanese.
  const std::string& range_separator(Precision precision) const;
  // `items` as the locale lists them ("A, B and C", "A、B、C", "A وB وC"): each item's text and what
  // goes before it (the first's is empty), then the list's end after the last.
  struct Listed {
    std::vector<std::string> before;  // one per item
    std::string after;
  };
  Listed list(const std::vector<std::string>& items) const;
  // Whether `code` is a two-letter code of a region ICU knows ("fr", "GB"; not "eo" or "xx").
  static bool known_region(std::string_view code);
  // Where a language's name stands: as an item of a list or menu ("Anglais", capitalised as the language
  // does there), or within a sentence ("anglais").
  enum class Place { list, sentence };
  // The name this locale gives the language of `tag`; empty if ICU has none.
  std::string language_name(std::string_view tag, Place place = Place::list) const;
  // The language's name for itself ("日本語", "Français" in a list, "français" in a sentence); empty if ICU
  // has none.
  static std::string own_name(std::string_view tag, Place place = Place::list);
  // Whether `tag` is a well-formed language tag of a language ICU names.
  static bool known_language(std::string_view tag);

  // `text` cut to at most `most` characters at a place the locale's line breaking allows, with "…" when
  // cut.
  std::string cut(std::string_view text, std::size_t most) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string tag_;
  bool rtl_ = false;
};

}  // namespace page
