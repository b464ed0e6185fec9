/*
 * Builds binary PostgreSQL results in memory and turns them into records with records::map_rows or
 * straight into JSON with json::write_rows. make_result supplies the input to both. Refusals go
 * through expect_refused, which holds the two to the same column and cause, and accepted results
 * are compared by turning the mapped records into JSON as well. Columns are matched by name and
 * their types checked even when there are no rows, so several cases have none. A change to either
 * route usually needs the same change in the other.
 */
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <climits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/rows.hpp"
#include "json/writer.hpp"
#include "records/mapper.hpp"
#include "records/records.hpp"

namespace {

using namespace std::string_literals;
using Value = std::optional<std::string>;
using Row = std::vector<Value>;
// make_result passes this on with length -1, which libpq stores as NULL. An empty string has
// length 0 and stays a value.
const Value null;

// Binary wire forms, as the server sends them.
std::string wire_int4(std::int32_t v) {
  // High byte first, as the wire has it: -7 is 0xFFFFFFF9 and goes out as FF FF FF F9.
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
          static_cast<char>(u)};
}
// A date travels as an int4 count of days from 2000-01-01, so 0 is that day and -369928 is
// 987-03-04.
std::string wire_date(std::int32_t days_since_2000) {
  return wire_int4(days_since_2000);
}
std::string wire_bool(bool v) {
  return std::string(1, v ? '\1' : '\0');
}

// A binary result made without a server: one column per type, named in turn by the words of `names_in_order`
// (as a select list names them), then the rows.
pg::Result make_result(std::string_view names_in_order, const std::vector<Oid>& types,
                       const std::vector<Row>& rows) {
  PGresult* r = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
  std::vector<std::string> names;
  std::istringstream words{std::string(names_in_order)};
  // Reading stops once each type has a name, so a case with five types can still pass the six
  // skills names; the sixth is dropped. Too few names fail the check below.
  for (std::string word; names.size() < types.size() && words >> word;) names.push_back(word);
  EXPECT_EQ(names.size(), types.size()) << "a name for each column";
  std::vector<PGresAttDesc> columns;
  // The 1 marks the column as binary and typlen -1 as variable in length. libpq copies the names,
  // so these pointers only have to last until PQsetResultAttrs returns.
  for (std::size_t i = 0; i < types.size(); ++i)
    columns.push_back(PGresAttDesc{names[i].data(), 0, 0, 1, types[i], -1, -1});
  EXPECT_TRUE(PQsetResultAttrs(r, static_cast<int>(columns.size()), columns.data()));
  // The columns must be set first, since PQsetvalue checks the column number against them. It adds
  // a row when given the number just past the last one, so rows have to be filled in order. Cells
  // a short row leaves out stay NULL.
  for (std::size_t row = 0; row < rows.size(); ++row)
    for (std::size_t col = 0; col < rows[row].size(); ++col) {
      const Value& v = rows[row][col];
      EXPECT_TRUE(PQsetvalue(r, static_cast<int>(row), static_cast<int>(col),
                             v ? const_cast<char*>(v->data()) : nullptr,
                             v ? static_cast<int>(v->size()) : -1));
    }
  return pg::Result(r);
}

using namespace pg::oid;
// The four text fields each get a different string type, so a result that maps shows that text,
// varchar, bpchar and name are all accepted.
const std::vector<Oid> skills_types{int4, text, varchar, bpchar, name, bool_};
constexpr std::string_view skills_names = "id skill icon type_icon color is_shown";

// map_rows and write_rows refuse the same results with the same error: each is tried with both, and
// write_rows leaves what its buffer held.
template <class Record>
void expect_refused(const pg::Result& result, const std::string& column, const std::string& cause) {
  // The buffer starts with an unfinished array, so anything a refused write left behind would show
  // after it.
  for (const bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "write_rows" : "map_rows");
    std::string out = "[1,";
    try {
      if (writing)
        json::write_rows(out, result, std::type_identity<Record>{});
      else
        records::map_rows(result, std::type_identity<Record>{});
      // Reached only when nothing was thrown. ADD_FAILURE does not return, so the other way is
      // still tried.
      ADD_FAILURE() << "mapped";
    } catch (const records::MappingError& e) {
      // The column is its number from zero, as text. The cause is matched in part, so its wording
      // may grow around the expected words.
      EXPECT_EQ(e.column(), column);
      EXPECT_NE(e.cause().find(cause), std::string::npos) << e.cause();
    }
    // This has to hold even when good rows came before the bad one, as in the case with a null in
    // the third row.
    EXPECT_EQ(out, "[1,");
  }
}

TEST(MapRows, DecodesEachTypeAndTakesNullWhereNullable) {
  // The second row is null in every column but id, the one field of this record that may not be.
  const auto result = make_result(skills_names, skills_types,
                                  {
                                      {wire_int4(-7), "C++", "", "file", "#00599C", wire_bool(true)},
                                      {wire_int4(0), null, null, null, null, null},
                                  });
  const auto skills = records::map_rows(result, std::type_identity<records::Skills>{});
  ASSERT_EQ(skills.size(), 2u);
  EXPECT_EQ(skills[0].id, -7);
  EXPECT_EQ(skills[0].skill, "C++");
  EXPECT_EQ(skills[0].icon, "");  // empty, not null
  EXPECT_EQ(skills[0].type_icon, "file");
  EXPECT_EQ(skills[0].color, "#00599C");
  EXPECT_EQ(skills[0].is_shown, true);
  EXPECT_EQ(skills[1].id, 0);
  EXPECT_FALSE(skills[1].skill || skills[1].icon || skills[1].type_icon || skills[1].color ||
               skills[1].is_shown);

  const auto info = records::map_rows(
      make_result("full_name phone_number email birth_year profile_pic title softskills "
                  "interests description pdf_url",
                  {text, text, text, date, text, text, text, text, text, text},
                  {{"Ada", null, null, wire_date(-369928), null, null, null, null, null, null}}),
      std::type_identity<records::Info>{});
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].birth_year, (records::Date{987, 3, 4}));
  EXPECT_FALSE(info[0].phone_number.has_value());

  // A result without rows gives an empty list, not an error.
  EXPECT_TRUE(
      records::map_rows(make_result(skills_names, skills_types, {}), std::type_identity<records::Skills>{})
          .empty());
}

// The project statement selects its columns in another order than the record's fields.
constexpr std::string_view project_names =
    "id date_done picture_name type_project github_link report_link archive_link app_link title description "
    "short_description";

// Nine of the eleven columns are text, so a type check would not notice two of them swapped. Each
// holds a different word, which makes a swap visible.
TEST(MapRows, ProjectReadsItsColumnsInQueryOrder) {
  const std::vector<Oid> types{int4, date, text, text, text, text, text, text, text, text, text};
  const auto result = make_result(project_names, types,
                                  {{wire_int4(3), wire_date(0), "picture", "type", "github", "report",
                                    "archive", "app", "title", "description", "short"}});
  const auto projects = records::map_rows(result, std::type_identity<records::Project>{});
  ASSERT_EQ(projects.size(), 1u);
  const records::Project& p = projects[0];
  EXPECT_EQ(p.id, 3);
  EXPECT_EQ(p.date_done, (records::Date{2000, 1, 1}));
  EXPECT_EQ(p.picture_name, "picture");
  EXPECT_EQ(p.type_project, "type");
  EXPECT_EQ(p.github_link, "github");
  EXPECT_EQ(p.report_link, "report");
  EXPECT_EQ(p.archive_link, "archive");
  EXPECT_EQ(p.app_link, "app");
  EXPECT_EQ(p.title, "title");
  EXPECT_EQ(p.description, "description");
  EXPECT_EQ(p.short_description, "short");

  // The first failing column is the first in query order, not in field order (title is the third field).
  const auto bad = make_result(
      project_names, types, {{wire_int4(3), null, "\xFF", null, null, null, null, null, "\xFF", null, null}});
  // picture_name is column 2 and title column 8, and both hold a byte that is not UTF-8. The null
  // date in column 1 is allowed, so column 2 is the first to fail.
  expect_refused<records::Project>(bad, "2", "UTF-8");
}

TEST(MapRows, FailsTheWholeResultAtTheFirstBadColumn) {
  struct Case {
    const char* name;
    std::vector<Oid> types;
    std::vector<Row> rows;
    const char* column;
    const char* cause;  // part of it
    // The default lets a case leave the names out; only the misnamed column needs its own.
    std::string_view names = skills_names;
  };
  const Row good{wire_int4(1), "SQL", null, null, null, wire_bool(false)};
  // Wrong types and missing columns are refused without any rows. A column that is not there has
  // no number of its own, so the one just past the last is expected: 5 in a result of five
  // columns, 6 in one of six.
  const Case cases[] = {
      {"null required id", skills_types, {{null, "SQL", null, null, null, null}}, "0", "unexpected NULL"},
      {"null in a later row",
       skills_types,
       {good, good, {null, null, null, null, null, null}},
       "0",
       "unexpected NULL"},
      {"int8 for int4", {20, text, text, text, text, bool_}, {}, "0", "oid 20"},
      {"int2 for int4", {21, text, text, text, text, bool_}, {}, "0", "oid 21"},
      {"int4 for text", {int4, int4, text, text, text, bool_}, {}, "1", "oid 23"},
      {"text for bool", {int4, text, text, text, text, text}, {}, "5", "oid 25"},
      {"too few columns", {int4, text, text, text, text}, {}, "5", "only 5 columns"},
      {"a column misnamed",
       skills_types,
       {},
       "6",
       "no column named type_icon",
       "id skill icon kind color is_shown"},
      {"invalid UTF-8", skills_types, {{wire_int4(1), "ok", "caf\xC3", null, null, null}}, "2", "UTF-8"},
      {"short int4", skills_types, {{"\1\2", null, null, null, null, null}}, "0", "malformed int4"},
      {"long bool", skills_types, {{wire_int4(1), null, null, null, null, "\1\1"}}, "5", "malformed bool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused<records::Skills>(make_result(c.names, c.types, c.rows), c.column, c.cause);
  }
}

constexpr std::string_view education_names =
    "school start_year end_year picture_url speciality school_options school_location";

TEST(MapRows, RefusesDatesItCannotWrite) {
  struct Case {
    const char* name;
    Oid type;
    std::string value;
    const char* cause;
  };
  // The two int4 extremes stand for the infinities. Day 95015645 is finite but one past the end of
  // year 262143. The s suffix on the short date keeps its two zero bytes, where a plain literal
  // would end at the first and give an empty string.
  const Case cases[] = {
      {"infinity", date, wire_date(INT32_MAX), "infinite"},
      {"-infinity", date, wire_date(INT32_MIN), "infinite"},
      {"year 262144", date, wire_date(95015645), "outside the years -262144 to 262143"},
      {"timestamp", 1114, std::string(8, '\0'), "oid 1114"},
      {"short date", date, "\0\0"s, "malformed date"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value goes into start_year, column 1; the row has only two cells, so the five columns
    // after it are NULL.
    expect_refused<records::Education>(
        make_result(education_names, {text, c.type, date, text, text, text, text}, {{null, c.value}}), "1",
        c.cause);
  }
}

// Written straight from the result, a document is the one the records would give, byte for byte.
TEST(WriteRows, WritesWhatTheRecordsWouldGive) {
  const std::string long_text(5000, 'x');
  // Gathers what two writers could easily treat differently: quotes, a backslash, a newline, a
  // control byte, text beyond ASCII, empty strings, nulls and the largest int4.
  const auto skills =
      make_result(skills_names, skills_types,
                  {
                      {wire_int4(-7), "C++ \"quoted\"\n\x01", "", long_text, "caf\xC3\xA9", wire_bool(true)},
                      {wire_int4(2147483647), null, null, null, null, null},
                      {wire_int4(0), "z", "\\", null, "#fff", wire_bool(false)},
                  });
  const auto project =
      make_result(project_names, {int4, date, text, text, text, text, text, text, text, text, text},
                  {{wire_int4(3), wire_date(-369928), "picture", null, "github", "report", "archive", "app",
                    "title", "description", "short"},
                   {wire_int4(4), null, null, null, null, null, null, null, null, null, null}});
  // Both dates are within the writable range but have years of six digits, one of them negative.
  const auto education =
      make_result(education_names, {text, date, date, text, text, text, text},
                  {{"school", wire_date(95000000), wire_date(-95000000), null, "", "", "x"}});
  // The bracket already in the buffer is part of the comparison, so write_rows must append and not
  // overwrite. The record argument is an empty tag that carries only the type.
  auto both = [](const pg::Result& result, auto record) {
    SCOPED_TRACE(records::record_info<typename decltype(record)::type>.name);
    std::string out = "[";
    json::write_rows(out, result, record);
    EXPECT_EQ(out, "[" + json::to_json(records::map_rows(result, record)));
  };
  both(skills, std::type_identity<records::Skills>{});
  both(project, std::type_identity<records::Project>{});
  both(education, std::type_identity<records::Education>{});
  both(make_result(skills_names, skills_types, {}), std::type_identity<records::Skills>{});
}

TEST(MappingError, IsAFailedStepWithAReadableReport) {
  const auto result = make_result("lang icon_alpha level url_name", {text, text, text, text},
                                  {{"English", "gb.svg", "native", null}});
  // Caught as pg::Error, so code that handles a failed statement handles a failed mapping too. The
  // message gives the column by number and name, then the record and the cause.
  try {
    records::map_rows(result, std::type_identity<records::Languages>{});
    FAIL() << "mapped a NULL url_name";
  } catch (const pg::Error& e) {
    EXPECT_EQ(e.kind(), pg::Error::Kind::failed);
    EXPECT_STREQ(e.what(),
                 "mapping column 3 (url_name) of db::Languages: unexpected NULL in a required field");
  }
}

}  // namespace
