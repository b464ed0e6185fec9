/*
 * Answers a page's questions about its language through ICU: dates, period separators, lists,
 * language names and places to cut a text. PageLocale holds a State, which makes each ICU object
 * at its first use and keeps it, so even const methods change shared state. Where ICU gives no
 * usable object, the methods fall back on plain forms such as a bare year, commas or a cut at the
 * exact length. Text crosses into ICU as UTF-16 and comes back through utf8().
 */
#include "page/locale.hpp"

#include <unicode/brkiter.h>
#include <unicode/datefmt.h>
#include <unicode/dtitvfmt.h>
#include <unicode/gregocal.h>
#include <unicode/listformatter.h>
#include <unicode/locdspnm.h>
#include <unicode/locid.h>
#include <unicode/region.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <limits>
#include <optional>
#include <utility>

namespace page {

namespace {

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// `ok` is false for a tag that fails to parse and for one with no language, such as "und". The
// root locale is then returned, so that callers that go on still have a usable locale.
icu::Locale locale_of(std::string_view tag, bool& ok) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale l =
      icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
  ok = U_SUCCESS(status) && !l.isBogus() && *l.getLanguage() != '\0';
  return ok ? l : icu::Locale::getRoot();
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
double days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, so that a year starts in March and
  // its leap day comes last.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives era -1 and year 399 of that era, not era 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: March gives 0, April 31, May 61, each plus d - 1.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01.
  // For 2024-03-01: era 5, yoe 24, doy 0, doe 8766, so 730485 + 8766 - 719468 = 19783.
  return static_cast<double>(era * 146097 + static_cast<std::int64_t>(doe) - 719468);
}

// A year, a month of a year, a day: the three precisions, in the order of Precision.
constexpr const char16_t* k_skeletons[] = {u"y", u"yMMM", u"yMMMMd"};

}  // namespace

// What ICU makes for a locale, each made when first asked for: a page asks its own locale for all of it, and
// the other languages' only for their direction and names.
struct PageLocale::State {
  icu::Locale locale;
  std::unique_ptr<icu::DateFormat> formats[3];
  // Each flag records that making the object was tried, not that it succeeded; a null pointer
  // beside a true flag is a failure that is not tried again.
  bool formats_made[3] = {false, false, false};
  std::unique_ptr<icu::BreakIterator> lines;
  bool lines_made = false;
  // Capitalized as a list's item ("Anglais", not "anglais" in French).
  std::unique_ptr<icu::LocaleDisplayNames> names;
  bool names_made = false;
  std::unique_ptr<icu::ListFormatter> lists;
  bool lists_made = false;
  std::optional<std::string> separators[3];

  // `i` is a Precision as a number and indexes k_skeletons too, so the enum and the arrays must
  // keep the same order. The result belongs to State and is null if ICU could not make the format.
  icu::DateFormat* format(int i) {
    if (std::exchange(formats_made[i], true)) return formats[i].get();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> f(
        icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(k_skeletons[i]), locale, status));
    if (U_FAILURE(status) || !f) return nullptr;
    // Dates are handed over as midnight UTC, so a zone west of it would show the day before. The
    // format takes ownership of the zone.
    f->adoptTimeZone(icu::TimeZone::createTimeZone("Etc/UTC"));
    // Dates before 1582 stay Gregorian, as the database holds them.
    if (auto* g = dynamic_cast<icu::GregorianCalendar*>(const_cast<icu::Calendar*>(f->getCalendar()))) {
      UErrorCode change = U_ZERO_ERROR;
      g->setGregorianChange(-std::numeric_limits<double>::max(), change);
    }
    formats[i] = std::move(f);
    return formats[i].get();
  }

  // The separator of a period: what the interval format puts between two dates that share nothing (so
  // that neither is shortened), each end then written whole on its own.
  const std::string& separator(int i) {
    if (separators[i]) return *separators[i];
    // Stored before anything can fail, so every early return below gives this default and later
    // calls find it cached.
    separators[i] = " – ";
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateIntervalFormat> f(
        icu::DateIntervalFormat::createInstance(icu::UnicodeString(k_skeletons[i]), locale, status));
    icu::DateFormat* single = format(i);
    if (U_FAILURE(status) || !f || !single) return *separators[i];
    // Both formats must use the same offset, or their days could differ and the comparison below
    // would fail.
    f->setTimeZone(*icu::TimeZone::getGMT());
    // The two dates differ in year, month and day.
    const double from = days_from_civil(2001, 1, 1) * 86'400'000.0,
                 to = days_from_civil(2009, 6, 15) * 86'400'000.0;
    icu::UnicodeString first, second;
    const icu::UnicodeString both = f->formatToValue(icu::DateInterval(from, to), status).toString(status);
    single->format(from, first);
    single->format(to, second);
    // The separator is cut out only if the interval is exactly the two single dates with something
    // between them. For "2001 – 2009" the whole has 11 units and the ends 4 each, so the 3 units
    // from index 4 are taken.
    if (U_SUCCESS(status) && both.startsWith(first) && both.endsWith(second) &&
        both.length() > first.length() + second.length())
      separators[i] =
          utf8(icu::UnicodeString(both, first.length(), both.length() - first.length() - second.length()));
    return *separators[i];
  }

  // Null when ICU has no iterator for the locale; cut() then cuts without regard to words.
  icu::BreakIterator* line_breaks() {
    if (!std::exchange(lines_made, true)) {
      UErrorCode status = U_ZERO_ERROR;
      lines.reset(icu::BreakIterator::createLineInstance(locale, status));
      if (U_FAILURE(status)) lines.reset();
    }
    return lines.get();
  }

  icu::LocaleDisplayNames* display_names() {
    if (!std::exchange(names_made, true)) {
      UDisplayContext contexts[] = {UDISPCTX_CAPITALIZATION_FOR_UI_LIST_OR_MENU, UDISPCTX_DIALECT_NAMES};
      names.reset(icu::LocaleDisplayNames::createInstance(locale, contexts, 2));
    }
    return names.get();
  }

  icu::ListFormatter* list_formatter() {
    if (!std::exchange(lists_made, true)) {
      UErrorCode status = U_ZERO_ERROR;
      lists.reset(icu::ListFormatter::createInstance(locale, ULISTFMT_TYPE_AND, ULISTFMT_WIDTH_WIDE, status));
      if (U_FAILURE(status)) lists.reset();
    }
    return lists.get();
  }
};

// A readable tag is kept as it was given, not in ICU's canonical spelling; an unreadable one
// becomes "und", left to right.
PageLocale::PageLocale(std::string_view tag) : state_(std::make_unique<State>()) {
  bool ok = false;
  state_->locale = locale_of(tag, ok);
  tag_ = ok ? std::string(tag) : "und";
  rtl_ = ok && state_->locale.isRightToLeft();
}

// Defined here, where State is complete: unique_ptr needs the whole type to delete it.
PageLocale::~PageLocale() = default;
PageLocale::PageLocale(PageLocale&&) noexcept = default;

std::string PageLocale::open_graph() const {
  icu::Locale l = state_->locale;
  UErrorCode status = U_ZERO_ERROR;
  // Fills in the missing subtags in place, which is why it works on a copy: "en" becomes en, Latn,
  // US and gives "en_US". The script is left out of the result.
  l.addLikelySubtags(status);
  std::string out = l.getLanguage();
  if (U_SUCCESS(status) && *l.getCountry() != '\0') out += std::string("_") + l.getCountry();
  return out.empty() ? "und" : out;
}

std::string PageLocale::date(const records::Date& date, Precision precision) const {
  icu::DateFormat* format = state_->format(static_cast<int>(precision));
  // Years before the common era, or past 9999, are beyond what a résumé's dates are: shown as numbers.
  if (!format || date.year < 1 || date.year > 9999) return std::to_string(date.year);
  // Days to milliseconds, ICU's unit of time: 2024-03-01 is day 19783, so 1709251200000.
  const double ms = days_from_civil(date.year, date.month, date.day) * 86'400'000.0;
  icu::UnicodeString out;
  format->format(ms, out);
  return utf8(out);
}

const std::string& PageLocale::range_separator(Precision precision) const {
  return state_->separator(static_cast<int>(precision));
}

// `before` has one entry per item whatever happens; with fewer than two items there is nothing to
// join and ICU is not asked.
PageLocale::Listed PageLocale::list(const std::vector<std::string>& items) const {
  Listed out;
  out.before.assign(items.size(), std::string());
  if (items.size() < 2) return out;
  std::vector<icu::UnicodeString> texts;
  for (const std::string& item : items)
    texts.push_back(
        icu::UnicodeString::fromUTF8(icu::StringPiece(item.data(), static_cast<int32_t>(item.size()))));
  UErrorCode status = U_ZERO_ERROR;
  if (icu::ListFormatter* lists = state_->list_formatter()) {
    const icu::FormattedList formatted =
        lists->formatStringsToValue(texts.data(), static_cast<int32_t>(texts.size()), status);
    const icu::UnicodeString text = formatted.toString(status);
    icu::ConstrainedFieldPosition element;
    element.constrainField(UFIELD_CATEGORY_LIST, ULISTFMT_ELEMENT_FIELD);
    std::size_t n = 0;
    int32_t at = 0;
    while (n < items.size() && formatted.nextPosition(element, status) && U_SUCCESS(status)) {
      // What lies between the last item's end and this one's start goes before this one. In "A, B
      // and C" the items start at 0, 3 and 9, which gives "", ", " and " and ".
      out.before[n++] = utf8(icu::UnicodeString(text, at, element.getStart() - at));
      at = element.getLimit();
    }
    // A result with an error or with fewer elements than items is not used; the commas below
    // replace it.
    if (U_SUCCESS(status) && n == items.size()) {
      out.after = utf8(icu::UnicodeString(text, at));
      return out;
    }
  }
  // Without the locale's pattern: commas.
  for (std::size_t i = 1; i < items.size(); ++i) out.before[i] = ", ";
  out.after.clear();
  return out;
}

// Accepts either case and changes it to upper case for ICU. The third char stays 0 and ends the
// string. The type test leaves out codes of other kinds of region, such as groupings.
bool PageLocale::known_region(std::string_view code) {
  if (code.size() != 2) return false;
  char upper[3] = {0, 0, 0};
  for (int i = 0; i < 2; ++i) {
    const char c = code[static_cast<std::size_t>(i)];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    if (upper[i] < 'A' || upper[i] > 'Z') return false;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Region* region = icu::Region::getInstance(upper, status);
  return U_SUCCESS(status) && region != nullptr && region->getType() == URGN_TERRITORY;
}

// Names in a list come from the cached display names, which capitalize for a menu; names in a
// sentence, or in a list when those could not be made, come from the locale's plain display name.
std::string PageLocale::language_name(std::string_view tag, Place place) const {
  bool ok = false;
  const icu::Locale l = locale_of(tag, ok);
  if (!ok) return {};
  icu::UnicodeString name;
  if (icu::LocaleDisplayNames* names = place == Place::list ? state_->display_names() : nullptr)
    names->localeDisplayName(l, name);
  else
    l.getDisplayName(state_->locale, name);
  std::string out = utf8(name);
  // ICU gives back the code when it knows no name.
  return out == std::string(tag) || out == l.getLanguage() ? std::string() : out;
}

// Makes a PageLocale for this one call, so the language is named by its own locale.
std::string PageLocale::own_name(std::string_view tag, Place place) {
  return PageLocale(tag).language_name(tag, place);
}

bool PageLocale::known_language(std::string_view tag) {
  bool ok = false;
  locale_of(tag, ok);
  return ok && !own_name(tag).empty();
}

// Lengths are counted in code points, while ICU's indexes are UTF-16 units; moveIndex32 converts
// between them, so a surrogate pair is not split.
std::string PageLocale::cut(std::string_view text, std::size_t most) const {
  const icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (static_cast<std::size_t>(s.countChar32()) <= most) return std::string(text);
  // Room for the ellipsis.
  const int32_t limit = s.moveIndex32(0, static_cast<int32_t>(most) - 1);
  int32_t at = limit;
  if (icu::BreakIterator* lines = state_->line_breaks()) {
    lines->setText(s);
    // preceding() looks strictly before its argument, so limit + 1 lets a break at `limit` itself
    // count. A break at 0 would leave only the ellipsis, so `at` then stays at the limit. "red
    // apples pie" cut to 8 has limit 7 and its last break at 4, which gives "red…".
    const int32_t before = lines->preceding(limit + 1);
    if (before > 0 && before != icu::BreakIterator::DONE) at = before;
  }
  icu::UnicodeString head(s, 0, at);
  head.trim();
  return utf8(head) + "…";
}

}  // namespace page
