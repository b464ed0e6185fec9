/*
 * Checks the page generator from its smallest pieces up to the directory it writes: escaping and
 * addresses, PO word files, dates and names by locale, whole rendered sites, then their files on
 * disk. Rendering tests share one YAML site; each parses it anew, renders it with the word tables
 * of the source tree, and searches the HTML for exact pieces of text. The words-file and output
 * tests work in a temporary directory made before each test and removed after it. Most
 * expectations are literal, so a change to markup, to a word table or to locale data can fail
 * tests here.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "content/read.hpp"
#include "page/html.hpp"
#include "page/locale.hpp"
#include "page/output.hpp"
#include "page/render.hpp"
#include "page/words.hpp"
#include "sys/file.hpp"
#include "text/utf8.hpp"

namespace {

// The macro must expand to a string literal, since it is joined to the next literal at compile
// time. These are the tables in the source tree and not copies, so editing a translation can
// change what the tests below see.
const std::filesystem::path k_words = VITAE_SOURCE_DIR "/web/words";

// Length in code points, for limits that are not in bytes: "日本…" is 9 bytes but counts 3.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  // Where no code point can be read, the position moves on by one byte, so a malformed byte counts
  // as one and the loop still ends.
  for (std::size_t pos = 0; pos < s.size(); ++n)
    if (!text::next_code_point(s, pos)) ++pos;
  return n;
}

// Each input is escaped twice, as element content and as an attribute value; in these cases the
// two differ in the double quote alone.
TEST(PageHtml, EveryTextIsEscapedForWhereItGoes) {
  struct Case {
    std::string_view in;
    std::string_view text;       // as an element's content
    std::string_view attribute;  // as an attribute's value
  };
  // The single quote stays as it is in attributes too, which holds only while attribute values are
  // written in double quotes. "&amp;" is escaped again, because input is plain text and is not
  // searched for entities. Replacement goes by what was decoded: C2 85 is well-formed UTF-8 for
  // one control character and gives one U+FFFD, while the unfinished E6 97 gives one for each of
  // its two bytes.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
       "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a & b \"c\" 'd'", "a &amp; b \"c\" 'd'", "a &amp; b &quot;c&quot; 'd'"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},
      {"é 日本 🇫🇷", "é 日本 🇫🇷", "é 日本 🇫🇷"},
      {"tab\tline\nfeed\r", "tab\tline\nfeed\r", "tab\tline\nfeed\r"},
      // What HTML does not allow becomes U+FFFD, so that any text gives a valid page.
      {"x\x01y\x7f", "x\uFFFDy\uFFFD", "x\uFFFDy\uFFFD"},
      {"c1 \xC2\x85", "c1 \uFFFD", "c1 \uFFFD"},
      {"cut \xE6\x97", "cut \uFFFD\uFFFD", "cut \uFFFD\uFFFD"},
      {"\xEF\xBF\xBE", "\uFFFD", "\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    // Escaping appends to its target, so each case needs two fresh strings.
    std::string text, attribute;
    page::append_escaped(text, c.in, false);
    page::append_escaped(attribute, c.in, true);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(attribute, c.attribute);
  }
}

// The check and the HTML writer are tested together so that they cannot drift apart: an address
// the check refuses must also make the writer throw.
TEST(PageHtml, OnlyTheAddressesThePageCarriesReachHrefAndSrc) {
  struct Case {
    std::string_view address;
    bool allowed;
  };
  // The scheme is compared without regard to case, for allowed and refused ones alike. A colon
  // makes a scheme only before the first slash, so "a/b:c" is a relative path; "https:x.org" is
  // refused because the "//" is missing.
  const Case cases[] = {
      {"https://x.org/a", true},
      {"HTTP://x.org", true},
      {"mailto:a@x.org", true},
      {"tel:+331", true},
      {"../fr/", true},
      {"#main", true},
      {"style.css", true},
      {"a/b:c", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"data:text/html,x", false},
      {"vbscript:x", false},
      {"https:x.org", false},
      {"file:///etc/passwd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address));
    EXPECT_EQ(page::allowed_address(c.address), c.allowed);
    // The refusal is a logic_error, so code that builds pages has to ask allowed_address before it
    // writes an address taken from content.
    page::Html h;
    if (c.allowed)
      EXPECT_NO_THROW(h.empty("a", {{"href", c.address}}));
    else
      EXPECT_THROW(h.empty("a", {{"href", c.address}}), std::logic_error);
  }
}

TEST(PageHtml, AJsonBlockCannotEndItsElement) {
  page::Html h;
  h.json_data(R"({"name":"</script><script>alert(1)</script> & <!--"})");
  EXPECT_EQ(
      h.take(),
      "<script type=\"application/ld+json\">{\"name\":\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)"
      "\\u003c/script\\u003e \\u0026 \\u003c!--\"}</script>");
}

TEST(PagePo, ReadsTheFormatTranslatorsToolsWrite) {
  const std::string_view text = R"(# A comment
msgid ""
msgstr ""
"Language: pt_BR\n"
"Content-Type: text/plain; charset=UTF-8\n"

#. A note for the translator.
msgctxt "present"
msgid "Present"
msgstr "Atual"

msgctxt "offer"
msgid "This résumé is also in {language}"
msgstr ""
"Este currículo também está "
"em {language}"

#, fuzzy
msgctxt "skills"
msgid "Skills"
msgstr "Not yet right"

msgctxt "quote"
msgid "a \"b\""
msgstr "tab\there\\"
)";
  // The second argument receives the reason when parsing fails, and is printed if the assertion
  // stops the test.
  std::string why;
  const auto entries = page::parse_po(text, why);
  ASSERT_TRUE(entries) << why;
  EXPECT_EQ(page::po_language(*entries), "pt_BR");
  // The assertion is fatal because the lines below index up to 3. Entry 0 is the header with the
  // empty msgid, and since the fuzzy entry takes no place, index 3 is the quoted one.
  ASSERT_EQ(entries->size(), 4u);  // the header and three entries: the fuzzy one is left out, as msgfmt does
  EXPECT_EQ((*entries)[1].context, "present");
  EXPECT_EQ((*entries)[1].str, "Atual");
  // Continued strings are joined with nothing between them; the space before "em" comes from the
  // end of the first piece.
  EXPECT_EQ((*entries)[2].str, "Este currículo também está em {language}");
  EXPECT_EQ((*entries)[3].id, "a \"b\"");
  // The PO text is a raw literal, so the file holds a backslash and a t, then two backslashes. The
  // parser turns them into one tab and one backslash.
  EXPECT_EQ((*entries)[3].str, "tab\there\\");
}

TEST(PagePo, SaysWhereItCannotRead) {
  struct Case {
    std::string_view text;
    std::string_view why;
  };
  const Case cases[] = {
      {"msgid \"a\"\nmsgstr \"b\n", "line 2: a string in double quotes was expected"},
      {"msgid \"a\"\nmsgstr \"b\\q\"\n", "line 2: unknown escape \\q"},
      {"msgstr \"b\"\n", "line 1: msgstr without its msgid"},
      {"msgid \"a\"\nmsgid_plural \"as\"\n", "line 2: plural forms are not used by the page's words"},
      {"\"orphan\"\n", "line 1: a string continues no msgctxt, msgid or msgstr"},
      {"msgid \"a\"\nmsgstr \"b\"\nwhat\n",
       "line 3: msgctxt, msgid, msgstr or a continued string was expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    std::string why;
    EXPECT_FALSE(page::parse_po(c.text, why));
    EXPECT_EQ(why, c.why);
  }
}

// Walks the English table and looks up each key in the other languages. A key that exists only in
// a translation goes unnoticed.
TEST(PageWords, EveryTableHasEveryWordWithItsPlaceholders) {
  const page::Dictionary dictionary(k_words, {});
  const page::Words english = dictionary.words("en");
  for (std::string_view tag : {"fr", "de", "es", "it", "pt", "nl", "ja", "zh", "ko", "ar", "ru"}) {
    SCOPED_TRACE(std::string(tag));
    const page::Words w = dictionary.words(tag);
    EXPECT_TRUE(w.translated);
    for (const auto& [key, word] : english.table) {
      SCOPED_TRACE(key);
      ASSERT_TRUE(w.table.contains(key));
      // Compares presence alone: a placeholder must be in both texts or in neither. Its position
      // is free, as word order differs between languages, and a placeholder written twice would
      // pass.
      for (std::string_view placeholder : {"{date}", "{language}"})
        EXPECT_EQ(word.find(placeholder) == std::string::npos, w[key].find(placeholder) == std::string::npos);
    }
  }
  // A region reads its language's table; a language without one reads English, and says so.
  EXPECT_EQ(dictionary.words("pt-BR")["projects"], dictionary.words("pt")["projects"]);
  // The fallback still returns usable words; the translated flag is the one sign that they are in
  // English, and it lets a caller warn about it.
  EXPECT_FALSE(dictionary.words("sw").translated);
  EXPECT_EQ(dictionary.words("sw")["projects"], "Projects");
}

// Gives each test its own empty directory under /tmp, so that tests running at the same time do
// not meet.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, which is why this is a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/vitae-page-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Creates the parent directories as needed and replaces a file that exists. The stream is a
  // temporary, closed at the end of the statement, so the text can be read as soon as this
  // returns.
  void write(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // A failed read is recorded against the test but does not stop it; the caller then compares
  // whatever was read.
  std::string read(const std::filesystem::path& path) {
    std::string out;
    EXPECT_EQ(sys::read_file(path, out), 0) << path;
    return out;
  }
  // The output tests list this directory to look for leftovers, so a helper that kept a file of
  // its own here would make them fail.
  std::filesystem::path dir_;
};

using PageWordsFile = TempDir;

// The file's language comes from its Language header, not from its name, "mine.po". It replaces
// single words: "projects" changes in French, "skills" keeps the table's word, and English is
// untouched.
TEST_F(PageWordsFile, TheOwnersWordsReplaceTheTablesForTheirLanguage) {
  write(dir_ / "mine.po",
        "msgid \"\"\nmsgstr \"Language: fr\\n\"\n\nmsgctxt \"projects\"\nmsgid \"Projects\"\n"
        "msgstr \"Réalisations\"\n");
  const page::Dictionary dictionary(k_words, {dir_ / "mine.po"});
  EXPECT_EQ(dictionary.words("fr")["projects"], "Réalisations");
  EXPECT_EQ(dictionary.words("fr")["skills"], "Compétences");
  EXPECT_EQ(dictionary.words("en")["projects"], "Projects");

  write(dir_ / "broken.po", "msgid \"\"\nmsgstr \"Language: fr\\n\"\nmsgctxt \"x\n");
  try {
    page::Dictionary({k_words}, {dir_ / "broken.po"});
    ADD_FAILURE() << "a broken words file was read";
  } catch (const std::runtime_error& e) {
    // The path is put before the parser's reason, since several words files may be given and the
    // reason has only a line number.
    EXPECT_EQ(std::string(e.what()),
              (dir_ / "broken.po").string() + ":line 3: a string in double quotes was expected");
  }
}

TEST(PageLocale, DatesDirectionAndNamesComeFromTheLocale) {
  struct Case {
    std::string_view tag;
    page::Precision precision;
    std::string_view shown;
  };
  // One full date serves all the cases; the precision alone decides how much is shown: "2024",
  // "Jan 2024" or "January 1, 2024".
  const records::Date jan_2024{2024, 1, 1};
  const Case cases[] = {
      {"en", page::Precision::month, "Jan 2024"},      {"en", page::Precision::year, "2024"},
      {"en", page::Precision::day, "January 1, 2024"}, {"ja", page::Precision::month, "2024年1月"},
      {"fr", page::Precision::month, "janv. 2024"},    {"de", page::Precision::month, "Jan. 2024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag));
    EXPECT_EQ(page::PageLocale(c.tag).date(jan_2024, c.precision), c.shown);
  }
  EXPECT_TRUE(page::PageLocale("ar").right_to_left());
  EXPECT_TRUE(page::PageLocale("he").right_to_left());
  EXPECT_TRUE(page::PageLocale("fa").right_to_left());
  EXPECT_FALSE(page::PageLocale("fr").right_to_left());
  EXPECT_FALSE(page::PageLocale("ja").right_to_left());
  // A tag that cannot be parsed does not throw: it becomes "und", the standard tag for an
  // undetermined language.
  EXPECT_EQ(page::PageLocale("not a tag").tag(), "und");
  EXPECT_EQ(page::PageLocale::own_name("ja"), "日本語");
  EXPECT_EQ(page::PageLocale::own_name("fr"), "Français");
  // A name standing alone gets a capital, while inside a sentence it keeps the language's own
  // case, here lower case for French.
  EXPECT_EQ(page::PageLocale::own_name("fr", page::PageLocale::Place::sentence), "français");
  EXPECT_EQ(page::PageLocale("fr").language_name("en"), "Anglais");
  // Periods and lists as each language writes them.
  EXPECT_EQ(page::PageLocale("en").range_separator(page::Precision::month), "\u2009–\u2009");
  EXPECT_EQ(page::PageLocale("ja").range_separator(page::Precision::month), "～");
  // The result holds, for each item, the text that goes before it, so a caller can wrap each item
  // in markup. The first is empty and there are as many as items: "", ", " and " et " with A, B, C
  // read "A, B et C".
  const auto listed = page::PageLocale("ja").list({"潮見表", "地図", "図鑑"});
  EXPECT_EQ(listed.before, (std::vector<std::string>{"", "、", "、"}));
  EXPECT_EQ(page::PageLocale("fr").list({"A", "B", "C"}).before,
            (std::vector<std::string>{"", ", ", " et "}));
  EXPECT_EQ(page::PageLocale("fr").list({"A"}).before, (std::vector<std::string>{""}));
  EXPECT_TRUE(page::PageLocale::known_region("gb"));
  EXPECT_TRUE(page::PageLocale::known_region("JP"));
  EXPECT_FALSE(page::PageLocale::known_region("eo"));  // a language, no region
  EXPECT_FALSE(page::PageLocale::known_region("x1"));
  // A tag without a region gets a likely one, since Open Graph locales have the form
  // language_REGION; a region that is given is kept.
  EXPECT_EQ(page::PageLocale("en").open_graph(), "en_US");
  EXPECT_EQ(page::PageLocale("pt-BR").open_graph(), "pt_BR");
}

TEST(PageLocale, ADescriptionIsCutWhereALineMayBreak) {
  const page::PageLocale en("en");
  EXPECT_EQ(en.cut("short enough", 160), "short enough");
  // "one two three" is already 13 code points, over the limit of 12, so the cut falls back to the
  // word before. The space at the cut is dropped: "one two…" is 8.
  EXPECT_EQ(en.cut("one two three four", 12), "one two…");
  // The sentence is 19 code points without a space, and the 200 letters after it form one word. A
  // cut that looked only for spaces would find none, so the break has to come from the rules for
  // Japanese lines.
  const std::string long_ja = "日本語の文章はスペースなしで続きます。" + std::string(200, 'a');
  const std::string cut = page::PageLocale("ja").cut(long_ja, 20);
  EXPECT_TRUE(cut.ends_with("…"));
  // The ellipsis counts towards the limit. Counting bytes would be wrong here, as each of these
  // Japanese characters takes three.
  EXPECT_LE(code_points(cut), 20u);
}

// A site in Arabic first, then French and Japanese, with what a hostile or careless file may hold.
constexpr std::string_view k_site = R"(languages:
  - {id: 1, url_name: ar, lang: العربية, icon_alpha: sa, level: Native}
  - {id: 2, url_name: fr, lang: Français, icon_alpha: fr, level: C1}
  - {id: 3, url_name: ja, lang: 日本語, icon_alpha: jp, level: N2}
  - {id: 4, url_name: sw, lang: Kiswahili, icon_alpha: ke, level: A2}
  - {id: 5, url_name: de, lang: Deutsch, icon_alpha: de, level: B1}
profile:
  full_name: Ada <b>Example</b>
  email: ada@example.org
  birth_year: 1990
  profile_pic: me.png
  texts:
    ar: {title: مطورة, description: نص}
    fr:
      title: Développeuse <script>alert(1)</script>
      description: "Je conçois des services rapides et sobres pour des équipes qui mesurent ce qu'elles font, et je documente tout ce que je construis pour que les autres puissent le reprendre sans moi, un jour."
      pdf_url: javascript:alert(1)
    ja: {title: 開発者}
    sw: {title: Msanidi}
experience:
  - id: 1
    enterprise: Kerlann
    start_year: 2023-01
    end_year: 2023-09
    texts: {fr: {job_position: Développeuse}}
  - id: 2
    enterprise: Old
    start_year: 2010
    end_year: 2012
    texts: {fr: {job_position: Stagiaire}}
projects:
  - {id: 1, texts: {fr: {title: Sans date}}}
  - {id: 5, date_done: 2021-03, github_link: https://github.com/ada/x, app_link: https://gitlab.com/ada/y, texts: {fr: {title: Cinq}}}
  - {id: 3, date_done: 2021-03, app_link: https://x.example.org, report_link: "data:text/html;base64,PHNjcmlwdD4=", picture_name: //evil.example/p.png, texts: {fr: {title: Trois, description: "Intro\n- un\n- deux\nFin"}}}
  - {id: 2, date_done: 2024-01-01, picture_name: ../secret.png, texts: {fr: {title: Deux}}}
  - {id: 4, date_done: 2020-05, texts: {ar: {title: أربعة}}}
)";

// Parses a site that must have no problems. The message calls front() on the list of problems,
// which is fine because gtest evaluates the streamed part only when the expectation fails, that
// is, when the list is not empty.
content::Site site_of(std::string_view yaml) {
  content::ReadResult r = content::read_site(yaml);
  EXPECT_TRUE(r.problems.empty()) << r.problems.front().message;
  return std::move(r.site);
}

// A copy: the tests read the files of a rendering they do not keep.
std::string file(const page::Rendered& r, std::string_view path) {
  for (const page::File& f : r.files)
    if (f.path == path) return f.content;
  // A missing file gives an empty string, in which checks that a text is absent would pass. The
  // failure recorded here keeps such a test from succeeding.
  ADD_FAILURE() << "no file " << path;
  return {};
}

// Holds a parsed site and a dictionary, and renders only when asked, so a test can change the site
// first. gtest builds a new fixture for each test, so such a change does not reach the others.
class PageRender : public ::testing::Test {
 protected:
  // The defaults are the site's public address and the place of its files. Both have a path after
  // the host, so the tests can tell a full address from a bare origin.
  page::Rendered render(const page::Options& options = {"https://ada.example/cv/",
                                                        "https://files.example/ada/"}) {
    return page::render_site(site_, dictionary_, options, "/* shared */");
  }
  content::Site site_ = site_of(k_site);
  page::Dictionary dictionary_{k_words, {}};
};

TEST_F(PageRender, APagePerLanguageTheSiteIsWrittenIn) {
  const page::Rendered r = render();
  std::vector<std::string> paths;
  // The whole list is compared, order included: the root page, the languages in the order the site
  // lists them, then the shared files.
  for (const page::File& f : r.files) paths.push_back(f.path);
  // Deutsch has no profile texts: spoken only, no page.
  EXPECT_EQ(paths, (std::vector<std::string>{"index.html", "ar/index.html", "fr/index.html", "ja/index.html",
                                             "sw/index.html", "sitemap.xml", "robots.txt", "style.css"}));
  // Swahili has no table of words: English ones, and the owner is told.
  ASSERT_EQ(r.warnings.size(), 1u);
  // Searches for a part of the warning, leaving the rest of its wording free to change.
  EXPECT_NE(r.warnings[0].find("language sw"), std::string::npos);
  EXPECT_NE(file(r, "sw/index.html").find(">Skip to the résumé</a>"), std::string::npos);

  // The root is written in the first language listed, Arabic, and so runs right to left.
  const std::string root = file(r, "index.html");
  EXPECT_TRUE(root.starts_with("<!doctype html>\n<html lang=\"ar\" dir=\"rtl\">"));
  EXPECT_NE(file(r, "fr/index.html").find("<html lang=\"fr\" dir=\"ltr\">"), std::string::npos);
  EXPECT_NE(file(r, "ja/index.html").find(">" + dictionary_.words("ja")["skip"] + "</a>"), std::string::npos);
  // One canonical address per page; the default language's own page points at the root.
  EXPECT_NE(root.find("<link rel=\"canonical\" href=\"https://ada.example/cv/\">"), std::string::npos);
  EXPECT_NE(file(r, "ar/index.html").find("<link rel=\"canonical\" href=\"https://ada.example/cv/\">"),
            std::string::npos);
  for (std::string_view alternate : {"hreflang=\"ar\" href=\"https://ada.example/cv/\"",
                                     "hreflang=\"fr\" href=\"https://ada.example/cv/fr/\"",
                                     "hreflang=\"x-default\" href=\"https://ada.example/cv/\""})
    EXPECT_NE(root.find(alternate), std::string::npos) << alternate;
  // The region is derived from the language tag. The site gives "sa" as the icon for Arabic, and
  // that must not turn this into ar_SA.
  EXPECT_NE(root.find("<meta property=\"og:locale\" content=\"ar_EG\">"), std::string::npos);
  EXPECT_NE(root.find("<meta property=\"og:image\" content=\"https://files.example/ada/me.png\">"),
            std::string::npos);
  EXPECT_NE(root.find("img-src 'self' https://files.example;"), std::string::npos);

  const std::string sitemap = file(r, "sitemap.xml");
  EXPECT_NE(sitemap.find("<loc>https://ada.example/cv/</loc>"), std::string::npos);
  // The Arabic page names the root as its canonical address, so the sitemap lists the root and
  // leaves ar/ out.
  EXPECT_EQ(sitemap.find("<loc>https://ada.example/cv/ar/</loc>"), std::string::npos);
  EXPECT_NE(sitemap.find("<loc>https://ada.example/cv/ja/</loc>"), std::string::npos);
  EXPECT_NE(file(r, "robots.txt").find("Sitemap: https://ada.example/cv/sitemap.xml"), std::string::npos);
}

TEST_F(PageRender, NothingFromTheContentBecomesMarkupOrAnUnsafeLink) {
  const std::string fr = file(render(), "fr/index.html");
  // Looks for the tag together with "alert", because the page has a script element of its own for
  // its JSON-LD.
  EXPECT_EQ(fr.find("<script>alert"), std::string::npos);
  // The whole page is searched, so the renderer's own markup cannot use a plain <b> either; <bdi>
  // does not match.
  EXPECT_EQ(fr.find("<b>"), std::string::npos);
  EXPECT_NE(fr.find("Développeuse &lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(fr.find("Ada &lt;b&gt;Example&lt;/b&gt;"), std::string::npos);
  // In order, these come from the French pdf_url, the report_link and picture_name of project 3,
  // and the picture_name of project 2. Such values are dropped altogether: even an escaped copy in
  // the page would fail here.
  for (std::string_view absent : {"javascript:", "data:text", "evil.example", "secret.png"})
    EXPECT_EQ(fr.find(absent), std::string::npos) << absent;
  // The JSON-LD holds the name as data, and cannot close its element.
  EXPECT_NE(fr.find("\"name\":\"Ada \\u003cb\\u003eExample\\u003c/b\\u003e\""), std::string::npos);
}

TEST_F(PageRender, ProjectsNewestFirstThenByIdUndatedLast) {
  const std::string fr = file(render(), "fr/index.html");
  std::vector<std::size_t> at;
  // Project 2 is of 2024. Projects 3 and 5 share 2021-03, so the lower id goes first although the
  // file lists 5 before 3. Project 1 has no date. The closing quote in each search keeps project-1
  // from matching a longer id such as project-10.
  for (std::string_view id : {"project-2\"", "project-3\"", "project-5\"", "project-1\""})
    at.push_back(fr.find(id));
  // Must come before the order check: a project not found gives npos, the largest value, so a
  // missing project-1 in last place would still look sorted.
  for (std::size_t i = 0; i < at.size(); ++i) ASSERT_NE(at[i], std::string::npos) << i;
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  // A project without texts in the page's language is not on it.
  EXPECT_EQ(fr.find("project-4\""), std::string::npos);
  // A link on a code host is the source, whatever field holds it; highlights are a list.
  EXPECT_NE(fr.find("<a href=\"https://gitlab.com/ada/y\">Code source</a>"), std::string::npos);
  EXPECT_NE(fr.find("<a href=\"https://x.example.org\">Site web</a>"), std::string::npos);
  // Lines that start with "- " become one list, and the lines before and after it become
  // paragraphs of their own.
  EXPECT_NE(fr.find("<p>Intro</p><ul class=\"items\"><li>un</li><li>deux</li></ul><p>Fin</p>"),
            std::string::npos);
}

TEST_F(PageRender, DatesAsPreciseAsTheyWereWritten) {
  const std::string fr = file(render(), "fr/index.html");
  // 2023-01 beside 2023-09 is a month; 2010 to 2012 are years; a project of 2024-01-01 reads as its year.
  EXPECT_NE(fr.find("<time datetime=\"2023-01\">janv. 2023</time>"), std::string::npos);
  // The datetime attribute is as short as the text shown: a full date there would claim a day and
  // month that nobody wrote.
  EXPECT_NE(fr.find("<time datetime=\"2010\">2010</time>"), std::string::npos);
  EXPECT_NE(fr.find("<time datetime=\"2024\">2024</time>"), std::string::npos);
  EXPECT_NE(fr.find("<time datetime=\"2021-03\">mars 2021</time>"), std::string::npos);
  // A birth year alone is said as a year.
  EXPECT_NE(fr.find("Né(e) en <bdi><time datetime=\"1990\">1990</time></bdi>"), std::string::npos);
}

TEST_F(PageRender, TheDescriptionIsPlainTextCutAtAWord) {
  const std::string fr = file(render(), "fr/index.html");
  const std::size_t start = fr.find("<meta name=\"description\" content=\"");
  ASSERT_NE(start, std::string::npos);
  // 34 is the length of the text searched for above, up to and including the opening quote.
  // Changing that text means changing this number.
  const std::size_t from = start + 34;
  // The first raw quote after the start ends the attribute, because a double quote inside the
  // value is written as &quot;.
  const std::string description = fr.substr(from, fr.find('"', from) - from);
  EXPECT_TRUE(description.ends_with(" un…") || description.ends_with("…")) << description;
  EXPECT_LE(code_points(description), 160u);
  // The ellipsis takes three bytes in UTF-8, so the byte at size - 4 is the last one before it; a
  // space there would mean the cut was not trimmed.
  EXPECT_NE(description.substr(description.size() - 4, 1), " ");
}

TEST_F(PageRender, RelativePathsOnlyUnderTheFilesPlace) {
  const page::Rendered r = render({"https://ada.example/", ""});
  EXPECT_EQ(file(r, "index.html").find("me.png"), std::string::npos);
  EXPECT_EQ(file(r, "index.html").find("og:image"), std::string::npos);
}

TEST_F(PageRender, ASiteWithNoLanguageWrittenInIsRefused) {
  // Experience and project texts in French remain, so this also shows that the profile's texts
  // decide which languages have pages.
  site_.profile->texts.clear();
  EXPECT_THROW(render(), std::runtime_error);
}

using PageOutput = TempDir;

TEST_F(PageOutput, TheDirectoryIsReplacedWhole) {
  const std::filesystem::path site = dir_ / "site";
  write(dir_ / "assets/offer.js", "offer");
  page::write_site(site, {{"index.html", "one"}, {"fr/index.html", "un"}}, dir_ / "assets", {"offer.js"});
  EXPECT_EQ(read(site / "index.html"), "one");
  EXPECT_EQ(read(site / "offer.js"), "offer");
  page::write_site(site / "", {{"index.html", "two"}}, dir_ / "assets", {});
  EXPECT_EQ(read(site / "index.html"), "two");
  // The second call replaces the directory and does not merge into it: fr/index.html is not among
  // its files, so it must be gone.
  EXPECT_FALSE(std::filesystem::exists(site / "fr"));
  // Nothing is left beside it.
  std::vector<std::string> beside;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) beside.push_back(e.path().filename());
  // A directory iterator gives entries in no particular order, so the names are sorted before they
  // are compared.
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"assets", "site"}));
}

TEST_F(PageOutput, AFailureLeavesThePreviousSiteAsItWas) {
  const std::filesystem::path site = dir_ / "site";
  page::write_site(site, {{"index.html", "before"}}, dir_, {});
  // A disk that fills: writes past a few bytes fail (EFBIG, as ENOSPC would).
  std::signal(SIGXFSZ, SIG_IGN);
  // The limit holds for the whole process, so the old value is kept and put back before the
  // checks; otherwise later writes, even test output sent to a file, could fail too.
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  // Only the soft limit is lowered. A process without privileges cannot raise its hard limit
  // again, so lowering that one would last for the rest of the run. The page below has 1000 bytes
  // against the 100 allowed.
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The error is caught and its text kept, so that the limit and the signal are restored before a
  // check can fail.
  std::string message;
  try {
    page::write_site(site, {{"index.html", std::string(1000, 'x')}}, dir_, {});
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, SIG_DFL);
  // The message must name the file being written and give the system's reason, here the text for
  // EFBIG.
  EXPECT_NE(message.find("index.html: File too large"), std::string::npos) << message;
  EXPECT_EQ(read(site / "index.html"), "before");
  // Counts the entries of the test directory: the site alone, with no half-written copy beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);

  // A missing asset, and a target that is a file, are said the same way.
  EXPECT_THROW(page::write_site(site, {}, dir_, {"missing.js"}), std::runtime_error);
  EXPECT_EQ(read(site / "index.html"), "before");
  // Written only after the count above, which this file would have raised to 2. A plain file at
  // the target must be refused and keep its content, not be replaced by a directory.
  write(dir_ / "file", "x");
  EXPECT_THROW(page::write_site(dir_ / "file", {}, dir_, {}), std::runtime_error);
  EXPECT_EQ(read(dir_ / "file"), "x");
}

}  // namespace
