/*
 * Turns a site's content into the files of a static website: pages for the root and for each
 * language with profile texts, then sitemap.xml, robots.txt and style.css. render_site() checks
 * that there is a profile and hands over to Renderer::run(), which indexes the skills, lists the
 * pages and collects the picture origins before it renders a page. page() then sets the language,
 * locale and words that the section methods read as shared state, and calls those methods in
 * reading order on one Html. Sections and entries with nothing to show in the page's language are
 * left out.
 */
#include "page/render.hpp"

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <map>
#include <set>
#include <stdexcept>

#include "content/address.hpp"
#include "content/check.hpp"
#include "page/html.hpp"
#include "page/locale.hpp"
#include "text/ascii.hpp"

namespace page {

namespace {

using content::Site;
using content::Text;
using content::When;

// An absent text and an empty one count alike, so one test both guards the dereference and keeps
// empty elements off the page.
bool has(const Text& t) {
  return t && !t->empty();
}

// Hands back a reference, so the fallback has to be static: a local string would be gone before
// the caller read it.
const std::string& or_empty(const Text& t) {
  static const std::string none;
  return t ? *t : none;
}

// Gives the fields written in one language, or null when there are none, which callers take as the
// sign to leave an entry off that language's page. The pointer goes into the vector, so it holds
// only while the vector is unchanged.
template <class Fields>
const Fields* texts_in(const std::vector<content::Texts<Fields>>& texts, const std::string& url_name) {
  for (const auto& t : texts)
    if (t.url_name == url_name) return &t.fields;
  return nullptr;
}

// A finite date, the only kind a page shows.
const records::Date* finite(const When& w) {
  return w && w->infinite == 0 ? &w->date : nullptr;
}

// The first of January is read as a date of which only the year is known: 2021-01-01 shows as
// 2021, while 2021-02-01 shows its month too.
bool first_of_year(const records::Date& d) {
  return d.month == 1 && d.day == 1;
}

// The datetime attribute of a <time>: as precise as the text shown.
std::string machine_date(const records::Date& d, Precision p) {
  // The longest form, such as 2014-09-05, takes ten characters and the terminator. when() keeps
  // years outside 1 to 9999 away from here, so four digits are enough for the year.
  char out[16];
  if (p == Precision::year)
    std::snprintf(out, sizeof out, "%04d", d.year);
  else if (p == Precision::month)
    std::snprintf(out, sizeof out, "%04d-%02u", d.year, d.month);
  else
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", d.year, d.month, d.day);
  return out;
}

// The lines of an owner's text: paragraphs, and the lines that begin with a bullet as a list.
struct Line {
  // A view into the text given to lines_of(), which must outlive the Line.
  std::string_view text;
  bool item = false;
};

// Cuts at CR, LF or CR LF, trims spaces and tabs, and drops blank lines. "Hello\r\n\r\n- one"
// gives the paragraph "Hello" and the item "one".
std::vector<Line> lines_of(std::string_view text) {
  std::vector<Line> out;
  // When the text ends in a line break, start equals the size for one last pass; that pass finds
  // an empty line, which is skipped. Otherwise start ends one past the size and the loop stops.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty()) continue;
    Line l{line};
    // The line is already trimmed, so a lone "- " has become "-", matches no bullet and stays a
    // paragraph. An item therefore has text after its bullet. The sizes are in bytes, which
    // matters for "• ", longer in UTF-8 than its two characters.
    for (std::string_view bullet : {"- ", "* ", "• "})
      if (line.starts_with(bullet)) {
        l = {line.substr(bullet.size()), true};
        while (!l.text.empty() && l.text.front() == ' ') l.text.remove_prefix(1);
        break;
      }
    out.push_back(l);
  }
  return out;
}

// A region's flag from a two-letter code, as the two regional-indicator letters fonts draw as one flag;
// none for a code no region has (fonts would draw its letters in boxes).
std::string flag(const std::string& code) {
  // The letters are shifted one by one: "fr" gives U+1F1EB and U+1F1F7, since F is 5 and R is 17
  // places after A.
  if (!PageLocale::known_region(code)) return {};
  std::string out;
  for (char c : code) {
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    if (upper < 'A' || upper > 'Z') return {};
    const char32_t cp = 0x1F1E6 + static_cast<char32_t>(upper - 'A');
    // These code points lie above U+FFFF, so each takes four bytes in UTF-8: U+1F1EB becomes F0 9F
    // 87 AB.
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// A colour the stylesheet may carry as it stands: #rgb, #rgba, #rrggbb, #rrggbbaa, or a named colour.
bool plain_colour(std::string_view c) {
  if (c.starts_with('#')) {
    const std::size_t n = c.size() - 1;
    if (n != 3 && n != 4 && n != 6 && n != 8) return false;
    return std::all_of(c.begin() + 1, c.end(),
                       [](char x) { return std::isxdigit(static_cast<unsigned char>(x)); });
  }
  // A name is checked only for its form, up to 24 ASCII letters, not looked up in a list. That is
  // enough to keep out semicolons, braces and brackets, which could end the declaration or start
  // another; rgb(1,2,3) is refused for the same reason.
  return !c.empty() && c.size() <= 24 && std::all_of(c.begin(), c.end(), [](char x) {
    return (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z');
  });
}

// One address to render. The default language has two of these, the root and its own folder, with
// the same language and canonical address.
struct Page {
  const content::Language* language;
  std::string tag;  // its lang attribute
  std::string canonical;
  std::string path;  // "" for the root, "fr/" for the others
};

// Keeps references to its three arguments, which must outlive it. run() adds to the members and
// never clears them, so one Renderer serves one run.
class Renderer {
 public:
  Renderer(const Site& site, const Dictionary& dictionary, const Options& options)
      : site_(site), dictionary_(dictionary), options_(options) {}

  Rendered run(const std::string& stylesheet);

 private:
  // to_root is the relative way from the page to the site's root, "" or "../", put before links to
  // shared files and to other pages.
  std::string page(const Page& page, const std::string& to_root);
  void head(Html& h, const Page& page, const std::string& to_root, const content::InfoTexts* texts);
  void header(Html& h, const Page& page, const std::string& to_root, const content::InfoTexts* texts);
  void about(Html& h, const content::InfoTexts* texts);
  // describe turns an entry and its texts into a tuple of role, place, location and detail, in
  // that order, so that one method serves both experience and education.
  template <class E, class Describe>
  void timeline(Html& h, std::string_view id, const std::vector<E>& entries, Describe describe);
  void projects(Html& h);
  void skills(Html& h);
  void spoken(Html& h);
  void lines(Html& h, std::string_view text, std::initializer_list<Attr> attributes = {});
  void when(Html& h, const records::Date& d, Precision p);
  void range(Html& h, const When& start, const When& end);
  void with_date(Html& h, std::string_view key, const records::Date& d, Precision p);
  // What the page may carry of an address field: an absolute address of an allowed scheme, or a safe path
  // under the files place.
  enum class Use { picture, link };
  // No value means that the address must not appear; callers then leave out the whole element.
  std::optional<std::string> address(const Text& value, Use use = Use::picture) const;
  std::string json_ld(const Page& page, const content::InfoTexts* texts);
  std::string description_of(const content::InfoTexts* texts) const;
  std::string title_of(const content::InfoTexts* texts) const;

  const Site& site_;
  const Dictionary& dictionary_;
  const Options& options_;
  // The root comes first, the default language's own page second, then the other languages. Loops
  // that want each language once skip the root by its empty path, and a size above 2 means that
  // there is more than one language.
  std::vector<Page> pages_;
  // The page being rendered.
  const std::string* url_name_ = nullptr;
  // Optional only because there is no locale until page() chooses one; the methods that write a
  // page dereference it without a test.
  std::optional<PageLocale> locale_;
  Words words_;
  // Ordered by id, which fixes both the order of the colour rules and which skill wins a shared
  // tag name.
  std::map<std::int32_t, const content::Skill*> skills_;
  std::map<std::string, const content::Skill*, std::less<>> tagged_;  // by what tags call them
  // Must be complete before the first page is rendered, as head() writes it into the content
  // policy.
  std::set<std::string> image_origins_;
};

// An address with a scheme is returned as written, once its scheme is allowed for the use and it
// holds no whitespace. One without a scheme is taken as a path and needs a files_url to stand
// under.
std::optional<std::string> Renderer::address(const Text& value, Use use) const {
  if (!has(value)) return std::nullopt;
  const std::string& v = *value;
  const std::string_view scheme = content::address_scheme(v);
  if (!scheme.empty()) {
    // The origin of a picture goes into a policy whose parts are separated by spaces, so
    // whitespace in an address could not be let through.
    if (!allowed_address(v) || v.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
    const std::string lower = text::ascii_lower(scheme);
    // A link may be mailto: or tel:; a picture only what a browser loads.
    if (lower != "http" && lower != "https" && (use == Use::picture || (lower != "mailto" && lower != "tel")))
      return std::nullopt;
    return v;
  }
  if (options_.files_url.empty() || !content::safe_relative_path(v)) return std::nullopt;
  // The two are joined as they stand, with no slash put between them.
  return options_.files_url + v;
}

// Keeps the scheme and host, with a port if there is one, up to the first slash after them, or the
// whole string when no slash follows. It counts on url holding "://".
std::string origin_of(const std::string& url) {
  const std::size_t start = url.find("://");
  return url.substr(0, url.find('/', start + 3));
}

void Renderer::when(Html& h, const records::Date& d, Precision p) {
  // machine_date() writes four-digit years, so any other year is shown as a bare number, without
  // month or day and without a time element.
  if (d.year < 1 || d.year > 9999) {
    h.element("bdi", std::to_string(d.year));
    return;
  }
  h.open("bdi");
  const std::string machine = machine_date(d, p);
  h.element("time", locale_->date(d, p), {{"datetime", machine}});
  h.close();
}

// The word of `key` with its {date} filled in by the date, marked up as when() does.
void Renderer::with_date(Html& h, std::string_view key, const records::Date& d, Precision p) {
  // With "Until {date}" the text "Until " is written, then the date, then the empty rest. A
  // pattern without the mark is written whole, as substr takes npos for the full length, and the
  // date follows it.
  const std::string& pattern = words_[key];
  const std::size_t at = pattern.find("{date}");
  h.text(std::string_view(pattern).substr(0, at));
  when(h, d, p);
  if (at != std::string::npos) h.text(std::string_view(pattern).substr(at + 6));
}

// "Sep 2014 – Jun 2016", "2021 – Present", "Until 2012": as precise as its most precise end, so that
// 2023-01 beside 2023-09 reads as a month.
void Renderer::range(Html& h, const When& start, const When& end) {
  const records::Date* s = finite(start);
  const records::Date* e = finite(end);
  // With no finite date at either end there is nothing to say, not even "present".
  if (!s && !e) return;
  // A missing end does not count against years. 2021-01-01 to 2023-01-01 reads as years, but
  // 2021-01-01 to 2023-09-01 shows months at both ends.
  const bool years = (!s || first_of_year(*s)) && (!e || first_of_year(*e));
  const Precision p = years ? Precision::year : Precision::month;
  h.open("p", {{"class", "when"}});
  // A start without a finite end, whether absent or infinite, is taken to run until now.
  if (s) {
    when(h, *s, p);
    h.text(locale_->range_separator(p));
    if (e)
      when(h, *e, p);
    else
      h.element("bdi", words_["present"]);
  } else {
    // Here start is not finite, so the return above guarantees that e is not null.
    with_date(h, "until", *e, p);
  }
  h.close();
}

// Text that comes to one plain paragraph carries the attributes itself; anything longer, or a
// single bullet, goes in a div that carries them. Text of blank lines alone writes nothing.
void Renderer::lines(Html& h, std::string_view text, std::initializer_list<Attr> attributes) {
  const std::vector<Line> all = lines_of(text);
  if (all.empty()) return;
  if (all.size() == 1 && !all.front().item) {
    h.element("p", all.front().text, attributes);
    return;
  }
  h.open("div", attributes);
  for (std::size_t i = 0; i < all.size();) {
    if (!all[i].item) {
      h.element("p", all[i++].text);
      continue;
    }
    h.open("ul", {{"class", "items"}});
    // Takes the whole run of neighbouring bullets into one list. The current line is known to be
    // an item, so i moves on and the outer loop ends.
    for (; i < all.size() && all[i].item; ++i) h.element("li", all[i].text);
    h.close();
  }
  h.close();
}

// Reads words_ for its fallback, so it may be called only once page() has set the page's words.
std::string Renderer::title_of(const content::InfoTexts* texts) const {
  const Text& name = site_.profile->fields.full_name;
  std::string title = has(name) ? *name : words_["resume"];
  if (texts && has(texts->title)) title += " — " + *texts->title;
  return title;
}

// Uses the profile's description, or its title when there is no description, never both. The lines
// are joined by single spaces and lose their bullets, since the result goes into attributes and
// JSON that hold plain text.
std::string Renderer::description_of(const content::InfoTexts* texts) const {
  if (!texts) return {};
  std::string plain;
  for (const Text* t : {&texts->description, &texts->title})
    if (has(*t)) {
      for (const Line& l : lines_of(**t)) {
        if (!plain.empty()) plain += ' ';
        plain += l.text;
      }
      break;
    }
  // The locale does the cutting, so page() must have set it first.
  return locale_->cut(plain, 160);
}

// Builds a schema.org Person as structured data for search engines. Properties without a value are
// left out, so that no empty name or list is published.
std::string Renderer::json_ld(const Page& page, const content::InfoTexts* texts) {
  namespace json = boost::json;
  const content::InfoFields& f = site_.profile->fields;
  json::object person;
  person["@context"] = "https://schema.org";
  person["@type"] = "Person";
  if (has(f.full_name)) person["name"] = *f.full_name;
  if (texts && has(texts->title)) person["jobTitle"] = *texts->title;
  if (const std::string d = description_of(texts); !d.empty()) person["description"] = d;
  if (const auto image = address(f.profile_pic)) person["image"] = *image;
  person["url"] = page.canonical;
  if (has(f.email)) person["email"] = "mailto:" + *f.email;
  json::array spoken;
  for (const content::Language& l : site_.languages) {
    // The name in the page's language is preferred, then the one stored with the language; with
    // neither, the language is left out.
    std::string name = locale_->language_name(l.fields.url_name);
    if (name.empty()) name = l.fields.lang;
    if (name.empty()) continue;
    json::object language{{"@type", "Language"}, {"name", name}};
    // url_name is the site's own choice and need not be a language code, so it is given as one
    // only when the locale data knows it.
    if (PageLocale::known_language(l.fields.url_name)) language["alternateName"] = l.fields.url_name;
    spoken.push_back(std::move(language));
  }
  if (!spoken.empty()) person["knowsLanguage"] = std::move(spoken);
  json::array schools;
  std::set<std::string> seen;
  // Goes through every education entry, also those without texts in this language. Insertion into
  // the set fails for a school already seen, so two degrees from one school list it once.
  for (const content::Education& e : site_.education)
    if (has(e.fields.school) && seen.insert(*e.fields.school).second)
      schools.push_back(json::object{{"@type", "EducationalOrganization"}, {"name", *e.fields.school}});
  if (!schools.empty()) person["alumniOf"] = std::move(schools);
  return json::serialize(person);
}

void Renderer::head(Html& h, const Page& page, const std::string& to_root, const content::InfoTexts* texts) {
  const content::InfoFields& f = site_.profile->fields;
  // Browsers look for the charset only near the start of the document, so it stays first in the
  // head.
  h.empty("meta", {{"charset", "utf-8"}});
  h.newline();
  h.empty("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1"}});
  h.newline();
  h.empty("meta", {{"name", "color-scheme"}, {"content", "light dark"}});
  h.newline();
  // The page runs its own small script and stylesheet only; pictures come from the owner's places. Reads
  // of its own origin are let through for the crawlers' audits that fetch robots.txt from inside the page.
  std::string images = "'self'";
  for (const std::string& o : image_origins_) images += " " + o;
  // A policy in a meta element governs only what comes after it, so it must precede the stylesheet
  // and script below. As default-src is 'none', a new kind of resource, such as a font, needs its
  // own directive here.
  h.empty("meta", {{"http-equiv", "Content-Security-Policy"},
                   {"content",
                    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src " +
                        images + "; base-uri 'none'; form-action 'none'"}});
  h.newline();
  const std::string title = title_of(texts);
  h.element("title", title);
  h.newline();
  const std::string description = description_of(texts);
  if (!description.empty()) {
    h.empty("meta", {{"name", "description"}, {"content", description}});
    h.newline();
  }
  h.empty("link", {{"rel", "canonical"}, {"href", page.canonical}});
  h.newline();
  for (const Page& p : pages_) {
    // The root is skipped because the default language's own page, next in the list, has the same
    // canonical address.
    if (p.path.empty()) continue;
    h.empty("link", {{"rel", "alternate"}, {"hreflang", p.tag}, {"href", p.canonical}});
    h.newline();
  }
  // Visitors whose language matches none of the alternates are sent to the root.
  h.empty("link", {{"rel", "alternate"}, {"hreflang", "x-default"}, {"href", pages_.front().canonical}});
  h.newline();
  h.empty("meta", {{"property", "og:type"}, {"content", "profile"}});
  h.empty("meta", {{"property", "og:title"}, {"content", title}});
  if (!description.empty()) h.empty("meta", {{"property", "og:description"}, {"content", description}});
  h.empty("meta", {{"property", "og:url"}, {"content", page.canonical}});
  if (const auto image = address(f.profile_pic)) {
    h.empty("meta", {{"property", "og:image"}, {"content", *image}});
    if (has(f.full_name)) h.empty("meta", {{"property", "og:image:alt"}, {"content", *f.full_name}});
  }
  h.empty("meta", {{"property", "og:locale"}, {"content", locale_->open_graph()}});
  std::set<std::string> alternates;
  for (const Page& p : pages_)
    if (!p.path.empty() && p.language != page.language) alternates.insert(PageLocale(p.tag).open_graph());
  // Different tags may give the same Open Graph locale. The set merges those, and this line
  // removes the page's own, which is not an alternate of itself.
  alternates.erase(locale_->open_graph());
  for (const std::string& a : alternates)
    h.empty("meta", {{"property", "og:locale:alternate"}, {"content", a}});
  h.empty("meta", {{"name", "twitter:card"}, {"content", "summary"}});
  h.newline();
  h.empty("link", {{"rel", "icon"}, {"href", to_root + "icon.svg"}, {"type", "image/svg+xml"}});
  h.newline();
  h.empty("link", {{"rel", "stylesheet"}, {"href", to_root + "style.css"}});
  h.newline();
  // The script serves only the language offers, so a site with one language, whose list holds just
  // the root and that language's page, does without it.
  if (pages_.size() > 2) {
    // Deferred so that the offers in the body exist by the time the script runs.
    h.open("script", {{"src", to_root + "offer.js"}, {"defer", ""}});
    h.close();
    h.newline();
  }
  h.json_data(json_ld(page, texts));
  h.newline();
}

void Renderer::header(Html& h, const Page& page, const std::string& to_root,
                      const content::InfoTexts* texts) {
  const content::InfoFields& f = site_.profile->fields;
  h.open("header", {{"class", "profile"}});
  h.newline();
  // A visitor whose browser prefers another of the site's languages is offered it, in that language, by
  // offer.js; without a script nothing shows.
  for (const Page& p : pages_) {
    if (p.path.empty() || p.language == page.language) continue;
    // The offer is for someone who may not read this page, so its words, language name and
    // direction come from the offered language's tag, not from words_ and locale_.
    const Words theirs = dictionary_.words(p.tag);
    std::string name = PageLocale::own_name(p.tag, PageLocale::Place::sentence);
    if (name.empty()) name = p.language->fields.lang;
    const PageLocale their_locale(p.tag);
    // The default language is linked at the root, its canonical address. From "fr/" the default is
    // "../" and a page "de/" is "../de/"; from the root that page is "de/".
    const std::string href = to_root + (p.language == pages_.front().language ? "" : p.path);
    h.open("p", {{"class", "offer"},
                 {"hidden", ""},
                 {"lang", p.tag},
                 {"dir", their_locale.right_to_left() ? "rtl" : "ltr"},
                 {"data-offer", p.tag}});
    h.element("a", theirs.fill("offer", "language", name),
              {{"href", href.empty() ? "./" : href}, {"hreflang", p.tag}});
    h.close();
    h.newline();
  }
  if (const auto src = address(f.profile_pic))
    h.empty("img", {{"class", "portrait"},
                    {"src", *src},
                    {"alt", or_empty(f.full_name)},
                    {"width", "96"},
                    {"height", "96"},
                    {"decoding", "async"}});
  h.open("div", {{"class", "who"}});
  h.isolated("h1", has(f.full_name) ? *f.full_name : words_["resume"]);
  if (texts && has(texts->title)) h.isolated("p", *texts->title, {{"class", "title"}});
  // Only digits, and a plus sign ahead of them, go into the tel: link; the page still shows the
  // number as the owner wrote it. "+1 555-0100" becomes "+15550100".
  std::string phone;
  if (has(f.phone_number))
    for (char c : *f.phone_number)
      if ((c >= '0' && c <= '9') || (c == '+' && phone.empty())) phone += c;
  const auto pdf = texts ? address(texts->pdf_url, Use::link) : std::nullopt;
  // An address with whitespace, angle brackets or quotes is not shown at all, as it would not make
  // a usable mailto: link.
  const bool email = has(f.email) && f.email->find_first_of(" \t\r\n<>\"") == std::string::npos;
  // Names each kind of entry written below, so that the list is never opened empty. A new kind of
  // entry must be added here too.
  if (email || !phone.empty() || finite(f.birth_year) || pdf) {
    h.open("ul", {{"class", "contact"}, {"aria-label", words_["contact"]}});
    if (email) {
      h.open("li");
      h.element("a", *f.email, {{"href", "mailto:" + *f.email}, {"dir", "ltr"}});
      h.close();
    }
    if (!phone.empty()) {
      h.open("li");
      h.element("a", *f.phone_number, {{"href", "tel:" + phone}, {"dir", "ltr"}});
      h.close();
    }
    if (const records::Date* born = finite(f.birth_year)) {
      h.open("li");
      // A year alone reads otherwise in some languages ("Né(e) en 1990", not "le 1990").
      if (first_of_year(*born))
        with_date(h, "born_year", *born, Precision::year);
      else
        with_date(h, "born", *born, Precision::day);
      h.close();
    }
    if (pdf) {
      h.open("li");
      h.element("a", words_["resume_pdf"], {{"href", *pdf}});
      h.close();
    }
    h.close();
  }
  h.close();
  h.newline();
  // A choice of languages is shown only when there are at least two. Unlike the offers it includes
  // the current one, marked by aria-current.
  if (pages_.size() > 2) {
    h.open("nav", {{"class", "languages"}, {"aria-label", words_["other_languages"]}});
    h.open("ul");
    for (const Page& p : pages_) {
      if (p.path.empty()) continue;
      std::string name = PageLocale::own_name(p.tag);
      if (name.empty()) name = p.language->fields.lang;
      // On the root, the link to the default language comes out empty, so "./" is written to name
      // the folder instead.
      const std::string href = to_root + (p.language == pages_.front().language ? "" : p.path);
      h.open("li");
      h.element("a", name,
                {{"href", href.empty() ? "./" : href},
                 {"hreflang", p.tag},
                 {"lang", p.tag},
                 {"aria-current", "page", p.language == page.language}});
      h.close();
    }
    h.close();
    h.close();
    h.newline();
  }
  h.close();
  h.newline();
}

void Renderer::about(Html& h, const content::InfoTexts* texts) {
  // Without this test the heading would stand over an empty section.
  if (!texts || !(has(texts->description) || has(texts->softskills) || has(texts->interests))) return;
  h.open("section", {{"id", "about"}, {"aria-labelledby", "about-title"}});
  h.element("h2", words_["about"], {{"id", "about-title"}});
  if (has(texts->description)) lines(h, *texts->description, {{"class", "description"}});
  if (has(texts->softskills) || has(texts->interests)) {
    h.open("dl");
    for (auto [key, value] :
         {std::pair{"softskills", &texts->softskills}, {"interests", &texts->interests}}) {
      if (!has(*value)) continue;
      h.element("dt", words_[key]);
      h.open("dd");
      lines(h, **value);
      h.close();
    }
    h.close();
  }
  h.close();
  h.newline();
}

// Education and experience, oldest first as the API lists them; undated entries last, then by id.
template <class E, class Describe>
void Renderer::timeline(Html& h, std::string_view id, const std::vector<E>& entries, Describe describe) {
  // Only entries with texts in this language are kept, which is why the lookup in the loop below
  // can be dereferenced without a test.
  std::vector<const E*> shown;
  for (const E& e : entries)
    if (texts_in(e.texts, *url_name_)) shown.push_back(&e);
  if (shown.empty()) return;
  // A dated entry goes before an undated one. Two undated entries compare equal, and the stable
  // sort leaves them in the order they came in.
  std::stable_sort(shown.begin(), shown.end(), [](const E* a, const E* b) {
    const records::Date *x = finite(a->fields.start_year), *y = finite(b->fields.start_year);
    if (!x || !y) return x && !y;
    return std::tie(x->year, x->month, x->day, a->id) < std::tie(y->year, y->month, y->day, b->id);
  });
  // The one id names the section, its heading and the word to look up, so it must be a key of the
  // dictionary.
  const std::string section(id);
  h.open("section", {{"id", section}, {"aria-labelledby", section + "-title"}});
  h.element("h2", words_[id], {{"id", section + "-title"}});
  h.open("ol", {{"class", "timeline"}});
  for (const E* e : shown) {
    const auto& t = *texts_in(e->texts, *url_name_);
    // The tuple holds the texts for the length of this pass, and the views gathered in at point
    // into them.
    const auto [role, place, where, detail] = describe(*e, t);
    const bool ongoing = finite(e->fields.start_year) && !finite(e->fields.end_year);
    h.open("li", {attr_if("class", ongoing ? "ongoing" : "")});
    // An entry with neither a role nor a place has no heading rather than an empty one.
    if (has(role) || has(place)) h.isolated("h3", has(role) ? *role : *place);
    std::vector<std::string_view> at;
    // The place goes on the line below only when a role has taken the heading. With role
    // "Engineer", place "Acme" and location "Paris", the heading is "Engineer" and the line "Acme
    // · Paris"; without the role, the heading is "Acme" and the line "Paris".
    if (has(role) && has(place)) at.push_back(*place);
    if (has(where)) at.push_back(*where);
    if (!at.empty()) {
      h.open("p", {{"class", "place"}});
      for (std::size_t i = 0; i < at.size(); ++i) {
        if (i) h.text(" · ");
        h.element("bdi", at[i]);
      }
      h.close();
    }
    range(h, e->fields.start_year, e->fields.end_year);
    if (has(detail)) lines(h, *detail, {{"class", "detail"}});
    h.close();
    h.newline();
  }
  h.close();
  h.close();
  h.newline();
}

void Renderer::projects(Html& h) {
  std::vector<const content::Project*> shown;
  for (const content::Project& p : site_.projects)
    if (texts_in(p.texts, *url_name_)) shown.push_back(&p);
  if (shown.empty()) return;
  // Newest first, then by id, so that the order is the same at every publish; undated ones last.
  std::sort(shown.begin(), shown.end(), [](const content::Project* a, const content::Project* b) {
    const records::Date *x = finite(a->fields.date_done), *y = finite(b->fields.date_done);
    // The comparison must never call two entries each less than the other, so the cases with a
    // missing date are settled before dates are compared.
    if (!x || !y) return x ? true : y ? false : a->id < b->id;
    if (*x == *y) return a->id < b->id;
    return std::tie(x->year, x->month, x->day) > std::tie(y->year, y->month, y->day);
  });
  h.open("section", {{"id", "projects"}, {"aria-labelledby", "projects-title"}});
  h.element("h2", words_["projects"], {{"id", "projects-title"}});
  h.newline();
  h.open("div", {{"class", "projects"}});
  for (const content::Project* p : shown) {
    const auto& t = *texts_in(p->texts, *url_name_);
    // Built from the project's id, not its position, so a link to the article still works when the
    // order changes.
    const std::string id = "project-" + std::to_string(p->id);
    // A project without a title still needs a name for its heading and its picture's alt text:
    // number 7 becomes "#7".
    const std::string title = has(t.title) ? *t.title : std::string("#").append(std::to_string(p->id));
    h.open("article", {{"class", "project"}, {"id", id}, {"aria-labelledby", id + "-title"}});
    h.isolated("h3", title, {{"id", id + "-title"}});
    if (const auto src = address(p->fields.picture_name))
      h.empty("img", {{"src", *src}, {"alt", title}, {"loading", "lazy"}, {"decoding", "async"}});
    const records::Date* done = finite(p->fields.date_done);
    if (done || has(p->fields.type_project)) {
      h.open("p", {{"class", "when"}});
      if (done) when(h, *done, first_of_year(*done) ? Precision::year : Precision::month);
      if (done && has(p->fields.type_project)) h.text(" · ");
      if (has(p->fields.type_project)) h.element("bdi", *p->fields.type_project);
      h.close();
    }
    if (has(t.short_description)) h.element("p", *t.short_description, {{"class", "lead"}});
    if (has(t.description)) lines(h, *t.description, {{"class", "detail"}});
    // Tags that match no named skill, and those of skills whose is_shown is false, are dropped.
    // tagged_ holds only skills with a name, so the name is dereferenced below without a test.
    std::vector<const content::Skill*> tags;
    for (const content::Tag& tag : p->tags)
      if (const auto found = tagged_.find(tag.skill);
          found != tagged_.end() && found->second->fields.is_shown != false)
        tags.push_back(found->second);
    if (!tags.empty()) {
      h.open("ul", {{"class", "tags"}, {"aria-label", words_["skills_used"]}});
      for (const content::Skill* s : tags)
        h.isolated("li", *s->fields.skill, {{"class", "chip skill-" + std::to_string(s->id)}});
      h.close();
    }
    std::vector<std::pair<std::string, std::string_view>> links;
    // An address that may not be shown adds no link. One on a code host is labelled as source
    // whichever field it came from, so the word fits where the link leads.
    const auto link = [&](const Text& value, std::string_view key) {
      if (const auto href = address(value, Use::link))
        links.emplace_back(*href, content::on_code_host(*href) ? "source" : key);
    };
    link(p->fields.github_link, "source");
    link(p->fields.app_link, "website");
    link(p->fields.report_link, "report");
    link(p->fields.archive_link, "archive");
    if (!links.empty()) {
      h.open("ul", {{"class", "links"}});
      for (const auto& [href, key] : links) {
        h.open("li");
        h.element("a", words_[key], {{"href", href}});
        h.close();
      }
      h.close();
    }
    h.close();
    h.newline();
  }
  h.close();
  h.close();
  h.newline();
}

void Renderer::skills(Html& h) {
  // The projects of this page each skill is used in, by title.
  std::map<std::string, std::vector<std::string>, std::less<>> used;
  // A project counts only if it has a title in this language, as the title is what gets listed
  // beside the skill.
  for (const content::Project& p : site_.projects)
    if (const auto* t = texts_in(p.texts, *url_name_); t && has(t->title))
      for (const content::Tag& tag : p.tags) used[tag.skill].push_back(*t->title);
  // Looks ahead for one skill that will be shown, since the section and its heading are written
  // before the categories are filtered. The condition must stay the same as in the loop that fills
  // shown.
  bool any = false;
  for (const content::Category& c : site_.categories)
    for (const content::Skill& s : c.skills) any = any || (has(s.fields.skill) && s.fields.is_shown != false);
  if (!any) return;
  h.open("section", {{"id", "skills"}, {"aria-labelledby", "skills-title"}});
  h.element("h2", words_["skills"], {{"id", "skills-title"}});
  h.open("div", {{"class", "categories"}});
  for (const content::Category& c : site_.categories) {
    std::vector<const content::Skill*> shown;
    for (const content::Skill& s : c.skills)
      if (has(s.fields.skill) && s.fields.is_shown != false) shown.push_back(&s);
    if (shown.empty()) continue;
    std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->id < b->id; });
    h.open("div", {{"class", "category"}});
    // A category without a name in this language loses its heading but keeps its skills.
    if (const auto* t = texts_in(c.texts, *url_name_); t && has(t->name)) h.isolated("h3", *t->name);
    h.open("ul");
    for (const content::Skill* s : shown) {
      h.open("li");
      h.isolated("span", *s->fields.skill, {{"class", "chip skill-" + std::to_string(s->id)}});
      // Skills in shown have a name, the same condition under which run() dereferences tag_name.
      if (const auto found = used.find(*content::tag_name(*s)); found != used.end()) {
        h.open("span", {{"class", "used"}});
        h.text(words_["used_in"] + " ");
        // The locale supplies the text before each title and after the last, so that separators
        // follow the language; before is indexed in step with the titles.
        const PageLocale::Listed listed = locale_->list(found->second);
        for (std::size_t i = 0; i < found->second.size(); ++i) {
          h.text(listed.before[i]);
          h.element("bdi", found->second[i]);
        }
        h.text(listed.after);
        h.close();
      }
      h.close();
    }
    h.close();
    h.close();
    h.newline();
  }
  h.close();
  h.close();
  h.newline();
}

// Lists the languages of the site's data, whether or not they have a page of their own.
void Renderer::spoken(Html& h) {
  if (site_.languages.empty()) return;
  h.open("section", {{"id", "languages"}, {"aria-labelledby", "languages-title"}});
  h.element("h2", words_["languages"], {{"id", "languages-title"}});
  h.open("ul", {{"class", "spoken"}});
  for (const content::Language& l : site_.languages) {
    std::string name = locale_->language_name(l.fields.url_name);
    if (name.empty()) name = l.fields.lang;
    if (name.empty()) continue;
    h.open("li");
    // Hidden from screen readers, as the name beside it already says which language is meant.
    if (const std::string f = flag(l.fields.icon_alpha); !f.empty())
      h.element("span", f, {{"class", "flag"}, {"aria-hidden", "true"}});
    h.element("span", name, {{"class", "name"}});
    if (!l.fields.level.empty()) h.isolated("span", l.fields.level, {{"class", "level"}});
    h.close();
  }
  h.close();
  h.close();
  h.newline();
}

std::string Renderer::page(const Page& page, const std::string& to_root) {
  // These three members come first because the methods called below read them. They are replaced
  // for each page, so pages have to be rendered one at a time.
  url_name_ = &page.language->fields.url_name;
  locale_.emplace(page.tag);
  words_ = dictionary_.words(page.tag);
  const content::InfoTexts* texts = texts_in(site_.profile->texts, *url_name_);
  Html h;
  std::string out = "<!doctype html>\n";
  h.open("html", {{"lang", page.tag}, {"dir", locale_->right_to_left() ? "rtl" : "ltr"}});
  h.newline();
  h.open("head");
  h.newline();
  head(h, page, to_root, texts);
  h.close();
  h.newline();
  h.open("body");
  h.newline();
  // Lets keyboard users jump past the header. The main element has a tabindex of -1 so that it can
  // take the focus without joining the tab order.
  h.element("a", words_["skip"], {{"class", "skip"}, {"href", "#main"}});
  h.newline();
  header(h, page, to_root, texts);
  h.open("main", {{"id", "main"}, {"tabindex", "-1"}});
  h.newline();
  about(h, texts);
  h.open("div", {{"class", "columns"}});
  // The tuple's order is what timeline() unpacks: role, place, location, detail. The place comes
  // from the entry's own fields and is the same in every language; the other three come from its
  // texts.
  timeline(h, "experience", site_.experience,
           [](const content::Experience& e, const content::ExperienceTexts& t) {
             return std::tuple{t.job_position, e.fields.enterprise, t.enterprise_location, t.job_description};
           });
  timeline(h, "education", site_.education,
           [](const content::Education& e, const content::EducationTexts& t) {
             return std::tuple{t.speciality, e.fields.school, t.school_location, t.school_options};
           });
  h.close();
  h.newline();
  projects(h);
  skills(h);
  spoken(h);
  h.close();
  h.newline();
  h.open("footer");
  h.open("p");
  h.element("bdi", title_of(texts));
  h.close();
  h.close();
  h.newline();
  h.close();
  h.newline();
  h.close();
  h.newline();
  return out + h.take();
}

}  // namespace

// Accepts an http or https address that names a folder and returns it ending in a slash, so that
// file names can be appended to it directly; anything else gives no value. The scheme must be in
// lower case.
std::optional<std::string> directory_url(std::string_view url) {
  std::string u(url);
  // A query or fragment is refused because a name appended after it would not become part of the
  // path.
  if (!(u.starts_with("http://") || u.starts_with("https://")) || !allowed_address(u) ||
      u.find_first_of(" \t\r\n\"<>?#") != std::string::npos)
    return std::nullopt;
  const std::size_t host = u.find("://") + 3;
  // Refuses an address with no host, where the scheme is followed by nothing or by another slash.
  if (host >= u.size() || u[host] == '/') return std::nullopt;
  if (u.find('/', host) == std::string::npos || u.back() != '/') u += '/';
  return u;
}

Rendered Renderer::run(const std::string& stylesheet) {
  Rendered r;
  const auto languages = content::text_languages(site_);
  // The code below takes the first language as the default, so an empty list has to stop here.
  if (languages.empty())
    throw std::runtime_error(
        "the site has no language with profile texts (title, description…), so no page to render");
  for (const content::Category& c : site_.categories)
    for (const content::Skill& s : c.skills) skills_[s.id] = &s;
  // Runs after the categories, so a skill listed in both places is taken from this list.
  for (const content::Skill& s : site_.skills) skills_[s.id] = &s;
  // emplace keeps the first entry, and skills_ goes by ascending id, so of two skills with the
  // same tag name the one with the lower id gets the tags.
  for (const auto& [id, s] : skills_)
    if (has(s->fields.skill)) tagged_.emplace(*content::tag_name(*s), s);
  // The root, then each language's own page.
  const auto tag_of = [&](const content::Language* l) {
    const std::string& u = l->fields.url_name;
    return PageLocale(u).tag();
  };
  // The list must be complete before page() is called: each page links to all the others, and
  // page() holds a reference into the vector, which growth would invalidate.
  pages_.push_back({languages.front(), tag_of(languages.front()), options_.base_url, ""});
  for (const content::Language* l : languages) {
    // The default language's own address shows the root's page, which is its canonical one.
    const std::string canonical =
        l == languages.front() ? options_.base_url : options_.base_url + l->fields.url_name + "/";
    pages_.push_back({l, tag_of(l), canonical, l->fields.url_name + "/"});
  }
  r.warnings = word_warnings(site_, dictionary_);
  const content::InfoFields& f = site_.profile->fields;
  // Checked by address() just as they are when drawn, so the policy names the origins of the
  // pictures the pages may show. Every project counts, whatever languages it has texts in, and all
  // pages share one policy.
  std::vector<const Text*> pictures{&f.profile_pic};
  for (const content::Project& p : site_.projects) pictures.push_back(&p.fields.picture_name);
  for (const Text* t : pictures)
    if (const auto a = address(*t)) image_origins_.insert(origin_of(*a));
  r.files.push_back({"index.html", page(pages_.front(), "")});
  // One "../" is enough because each language's folder lies directly under the root.
  for (std::size_t i = 1; i < pages_.size(); ++i)
    r.files.push_back({pages_[i].path + "index.html", page(pages_[i], "../")});

  // The sitemap: every address once (the default language's page is the root), each with its alternates.
  std::string sitemap =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\" "
      "xmlns:xhtml=\"http://www.w3.org/1999/xhtml\">\n";
  // The same block goes under every address, as each must list all the versions, itself included.
  // It starts at 1 because the root and the default language's page share an address.
  std::string alternates;
  for (std::size_t i = 1; i < pages_.size(); ++i) {
    alternates += "  <xhtml:link rel=\"alternate\" hreflang=\"";
    append_escaped(alternates, pages_[i].tag, true);
    alternates += "\" href=\"";
    append_escaped(alternates, pages_[i].canonical, true);
    alternates += "\"/>\n";
  }
  alternates += "  <xhtml:link rel=\"alternate\" hreflang=\"x-default\" href=\"";
  append_escaped(alternates, pages_[0].canonical, true);
  alternates += "\"/>\n";
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    // With English as default and French beside it, the list holds the root, "en/" and "fr/";
    // skipping "en/" leaves two addresses, each with three alternates: en, fr and x-default.
    if (i == 1) continue;
    sitemap += " <url>\n  <loc>";
    append_escaped(sitemap, pages_[i].canonical, false);
    sitemap += "</loc>\n" + alternates + " </url>\n";
  }
  sitemap += "</urlset>\n";
  r.files.push_back({"sitemap.xml", std::move(sitemap)});
  r.files.push_back(
      {"robots.txt", "User-agent: *\nAllow: /\n\nSitemap: " + options_.base_url + "sitemap.xml\n"});

  // The skills' colours: data, so checked to be a colour and nothing else before the stylesheet holds them.
  std::string css = stylesheet + "\n/* The skills' colours, from the site. */\n";
  // The class names match those on the chips in projects() and skills(). Going by id keeps the
  // order of the rules the same from one publish to the next.
  for (const auto& [id, s] : skills_)
    if (has(s->fields.color) && plain_colour(*s->fields.color))
      css += ".skill-" + std::to_string(id) + " { --skill: " + *s->fields.color + "; }\n";
  r.files.push_back({"style.css", std::move(css)});
  return r;
}

// Covers only the languages that get a page. A missing table is reported rather than thrown, since
// the page can still be rendered with English words.
std::vector<std::string> word_warnings(const Site& site, const Dictionary& words) {
  std::vector<std::string> out;
  for (const content::Language* l : content::text_languages(site))
    if (!words.words(l->fields.url_name).translated)
      out.push_back("language " + l->fields.url_name +
                    ": no table of the page's own words (headings, \"Present\"…); its page shows them in "
                    "English (a --words file of render gives them)");
  return out;
}

Rendered render_site(const Site& site, const Dictionary& words, const Options& options,
                     const std::string& stylesheet) {
  // Renderer dereferences the profile throughout without a test, so this check has to come before
  // it is built.
  if (!site.profile) throw std::runtime_error("the site has no profile, so no page to render");
  return Renderer(site, words, options).run(stylesheet);
}

}  // namespace page
