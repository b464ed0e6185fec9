/*
 * Pins the exact JSON text that to_json gives for strings, numbers, booleans, dates, records and
 * nested arrays, mostly through tables of a value and its expected text. Records are compared as
 * whole strings, so a renamed, reordered or dropped key fails as surely as a wrong value. The last
 * tests turn to the buffer: json_size must be at least as long as the text to_json produces, and
 * write_json must append to what its caller already holds. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "json/writer.hpp"
#include "records/records.hpp"

namespace {

using namespace std::string_literals;

TEST(JsonText, EscapesQuotesBackslashesAndControlBytesOnly) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x01", R"("\u0001")"},
      {"\x1F", R"("\u001f")"},
      {"\x0B\x1B", R"("\u000b\u001b")"},
      {"\0"s, R"("\u0000")"},
      {"\x7F", "\"\x7F\""},
      {"a/b", R"("a/b")"},
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},
      {"line one\nline \"two\"\tend\\", R"("line one\nline \"two\"\tend\\")"},
  };
  for (const Case& c : cases) {
    // Printed in escaped form, so that a failing case with control bytes stays readable in the
    // log.
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(json::to_json(c.text), c.json);
  }
}

// Plain text is skipped eight bytes at a time, so each byte that needs an escape, and each neighbour that
// does not, is tried at every position of a text longer than two such steps.
TEST(JsonText, FindsEachEscapeWhereverItFallsInALongText) {
  struct Case {
    char byte;
    std::string json;
  };
  // The neighbours sit one off an escaped byte: space follows 0x1F, ! and # surround the quote, [
  // and ] surround the backslash. 0x80 and 0xFF have the top bit set, which a test on several
  // bytes at once can easily mistake.
  const Case cases[] = {
      {'\0', R"(\u0000)"}, {'\x01', R"(\u0001)"},
      {'\n', R"(\n)"},     {'\x1F', R"(\u001f)"},
      {'"', R"(\")"},      {'\\', R"(\\)"},
      {' ', " "},          {'!', "!"},
      {'#', "#"},          {'[', "["},
      {']', "]"},          {'\x7F', "\x7F"},
      {'\x80', "\x80"},    {'\xFF', "\xFF"},
  };
  // 19 letters and the byte put in make 20: two steps of eight and a rest of four, so the tail is
  // covered too.
  const std::string plain = "abcdefghijklmnopqrs";
  for (const Case& c : cases) {
    // Runs up to and including the size, which puts the byte after the last letter as well.
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      // Goes through unsigned char because plain char may be signed, and 0xFF would then be shown
      // as -1.
      SCOPED_TRACE(testing::Message() << "byte " << int(static_cast<unsigned char>(c.byte)) << " at " << at);
      const std::string text = plain.substr(0, at) + c.byte + plain.substr(at);
      EXPECT_EQ(json::to_json(text), '"' + plain.substr(0, at) + c.json + plain.substr(at) + '"');
    }
  }
  // A zero byte followed by a 0x01 in the same step: both are escaped.
  EXPECT_EQ(json::to_json("abc\0\x01"
                          "defgh"s),
            R"("abc\u0000\u0001defgh")");
}

TEST(JsonScalars, IntegersAndBooleans) {
  struct Case {
    std::int32_t value;
    const char* json;
  };
  // INT32_MIN is the value to watch: its magnitude does not fit in an int32_t, so negating it
  // before writing the digits would overflow.
  const Case cases[] = {
      {0, "0"}, {-1, "-1"}, {42, "42"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json::to_json(c.value), c.json);
  }
  // A bool converts silently to an integer, so these would read 1 and 0 if the integer overload
  // were chosen.
  EXPECT_EQ(json::to_json(true), "true");
  EXPECT_EQ(json::to_json(false), "false");
}

TEST(JsonDate, FourDigitYearsOrSignedAndPadded) {
  struct Case {
    records::Date date;
    const char* json;
  };
  // Years 0 to 9999 have four digits and no sign. Later years get a plus, and negative ones a
  // minus before at least four digits: -1 gives -0001, while 10000 gives +10000.
  const Case cases[] = {
      {{2000, 9, 1}, R"("2000-09-01")"},       {{0, 1, 1}, R"("0000-01-01")"},
      {{987, 3, 4}, R"("0987-03-04")"},        {{9999, 12, 31}, R"("9999-12-31")"},
      {{10000, 1, 1}, R"("+10000-01-01")"},    {{-1, 12, 31}, R"("-0001-12-31")"},
      {{-9999, 1, 1}, R"("-9999-01-01")"},     {{-10000, 1, 1}, R"("-10000-01-01")"},
      {{-262144, 1, 1}, R"("-262144-01-01")"}, {{262143, 12, 31}, R"("+262143-12-31")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json::to_json(c.date), c.json);
  }
}

TEST(JsonRecord, WritesEveryKeyInOrderWithNullForMissing) {
  // Filled by position, so the order of the record's fields matters here; each {} is a missing
  // value and must come out as null with its key kept.
  const records::Education education{
      "Example Institute", records::Date{2000, 9, 1}, {}, {}, "Physics", {}, {}};
  EXPECT_EQ(json::to_json(education),
            R"({"school":"Example Institute","start_year":"2000-09-01","end_year":null,"picture_url":null,)"
            R"("speciality":"Physics","school_options":null,"school_location":null})");

  EXPECT_EQ(
      json::to_json(records::Project{}),
      R"({"id":null,"date_done":null,"title":null,"description":null,"github_link":null,)"
      R"("picture_name":null,"type_project":null,"report_link":null,"archive_link":null,"app_link":null,)"
      R"("short_description":null})");

  // An empty text is a text, not a missing one.
  EXPECT_EQ(json::to_json(records::CategoriesText{"", {}, "Langages"}),
            R"({"icon":"","type_icon":null,"name":"Langages"})");
  EXPECT_EQ(json::to_json(records::LangId{}), R"({"id":null})");
  // -1 and false are values like others and must not be taken for missing ones.
  EXPECT_EQ(
      json::to_json(records::Skills{-1, "C++", "cpp.svg", "file", "#00599C", false}),
      R"({"id":-1,"skill":"C++","icon":"cpp.svg","type_icon":"file","color":"#00599C","is_shown":false})");
}

TEST(JsonArrays, NestEmptyArrays) {
  EXPECT_EQ(json::to_json(std::vector<records::Info>{}), "[]");
  // An id of 0 is written as 0; null is for an id that was never set.
  EXPECT_EQ(json::to_json(std::vector<records::LangId>{{1}, {0}}), R"([{"id":1},{"id":0}])");

  // Empty groups at both ends must stay as [], with the commas still right around them.
  const std::vector<std::vector<records::SimpleProject>> groups{{}, {{7, "vitae"}, {8, {}}}, {}};
  EXPECT_EQ(json::to_json(groups),
            R"([[],[{"project_id":7,"title":"vitae"},{"project_id":8,"title":null}],[]])");
}

TEST(JsonWriter, SizesTheBufferForTheWholeDocumentAtOnce) {
  // Without escapes the estimate is never short, so a large document is never copied as it grows; it is
  // exact where no integer is written.
  const std::vector<records::Education> schools(
      40, records::Education{"School", records::Date{2000, 9, 1}, {}, "s.png", "Physics", {}, "Paris"});
  // Equality holds because the record has only texts, missing values and a date, whose lengths are
  // known beforehand.
  EXPECT_EQ(json::json_size(schools), json::to_json(schools).size());
  const std::vector<records::Project> projects(
      40, records::Project{7, {}, "A title", {}, {}, {}, {}, {}, {}, {}, {}});
  // Written as a subtraction because 2147483648 alone does not fit an int. At 11 characters it is
  // the longest 32-bit integer, so the estimate must have room for it.
  const std::vector<std::vector<records::Skills>> skills{
      {}, {{-2147483647 - 1, "SQL", {}, {}, {}, true}}, {}};
  EXPECT_GE(json::json_size(projects), json::to_json(projects).size());
  EXPECT_GE(json::json_size(skills), json::to_json(skills).size());
}

TEST(JsonWriter, AppendsToTheBuffer) {
  // The bracket must survive: write_json adds to the text and neither clears it nor closes the
  // array.
  std::string out = "[";
  json::write_json(out, records::LangId{5});
  EXPECT_EQ(out, R"([{"id":5})");
}

}  // namespace
