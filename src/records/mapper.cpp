/*
 * Checks the columns of a binary result against a record's fields and decodes single cells. The
 * row mapper finds each column by name and checks its type once, before any row, so the decoders
 * verify only NULL, length and content. An empty type tag picks the overload for a field. Failures
 * leave as a MappingError that names the record and the column concerned.
 */
#include "records/mapper.hpp"

#include <cstring>
#include <initializer_list>
#include <string>

#include "text/utf8.hpp"

namespace records::detail {

namespace {

// Being noreturn, it can end a function that owes a value, as the Date decoder does.
[[noreturn]] void fail(const Slot& slot, std::string cause) {
  throw MappingError(slot.record, slot.field, slot.column, std::move(cause));
}

// `expected` is only the wording for the message and has to be kept in step with `accepted`.
void expect_types(const pg::Result& result, const Slot& slot, std::initializer_list<Oid> accepted,
                  std::string_view expected) {
  const Oid type = result.type(slot.column);
  for (Oid ok : accepted)
    if (type == ok) return;
  fail(slot,
       "column of type oid " + std::to_string(type) + " where the field takes " + std::string(expected));
}

// The value's bytes, or nothing for a NULL, which only a nullable field takes.
std::optional<std::string_view> value_of(const pg::Result& result, int row, const Slot& slot) {
  // Asked before the value is read, because libpq returns an empty string for a NULL, which would
  // pass as an empty text.
  if (result.is_null(row, slot.column)) {
    if (slot.required) fail(slot, "unexpected NULL in a required field");
    return std::nullopt;
  }
  return result.value(row, slot.column);
}

// Needs four bytes, which callers check first. Reading them as unsigned keeps bytes from 0x80 up
// from being sign-extended; FF FF FF FF gives -1.
std::int32_t big_endian_int32(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  return static_cast<std::int32_t>(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                                   std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]});
}

}  // namespace

void fail_columns(std::string_view record, int columns) {
  throw MappingError(record, {}, columns, "the result has only " + std::to_string(columns) + " columns");
}

int column_named(const pg::Result& result, std::string_view record, const char* field, int guess) {
  // strcmp, which mostly stops at the first letter: this runs for each field of every result.
  const auto named = [&](int column) { return std::strcmp(PQfname(result.get(), column), field) == 0; };
  // The bound comes first, since PQfname returns null for a column out of range and strcmp must
  // not see that. If a name occurs twice, a matching guess wins, otherwise the leftmost column.
  if (guess < result.columns() && named(guess)) return guess;
  for (int column = 0; column < result.columns(); ++column)
    if (named(column)) return column;
  // Reported as the first column past the result's, as a result with too few columns is.
  throw MappingError(record, field, result.columns(),
                     std::string("the result has no column named ").append(field));
}

void check_type(const pg::Result& result, const Slot& slot, std::type_identity<std::int32_t>) {
  expect_types(result, slot, {pg::oid::int4}, "int4");
}

// The binary form of these four types is the bare text, so one decoder serves them all.
void check_type(const pg::Result& result, const Slot& slot, std::type_identity<std::string>) {
  expect_types(result, slot, {pg::oid::text, pg::oid::varchar, pg::oid::bpchar, pg::oid::name},
               "text, varchar, bpchar or name");
}

void check_type(const pg::Result& result, const Slot& slot, std::type_identity<Date>) {
  expect_types(result, slot, {pg::oid::date}, "date");
}

void check_type(const pg::Result& result, const Slot& slot, std::type_identity<bool>) {
  expect_types(result, slot, {pg::oid::bool_}, "bool");
}

std::optional<std::int32_t> decode(const pg::Result& result, int row, const Slot& slot,
                                   std::type_identity<std::int32_t>) {
  const auto bytes = value_of(result, row, slot);
  if (!bytes) return std::nullopt;
  if (bytes->size() != 4) fail(slot, "malformed int4 value of " + std::to_string(bytes->size()) + " bytes");
  return big_endian_int32(*bytes);
}

// The view points into the result, which must outlive it; map_rows copies it into the record. An
// empty text is an empty view, not nullopt.
std::optional<std::string_view> decode(const pg::Result& result, int row, const Slot& slot,
                                       std::type_identity<std::string>) {
  const auto bytes = value_of(result, row, slot);
  if (!bytes) return std::nullopt;
  if (const std::size_t at = text::invalid_utf8_at(*bytes); at != std::string_view::npos)
    fail(slot, "text is not valid UTF-8 (at byte " + std::to_string(at) + ")");
  return bytes;
}

std::optional<Date> decode(const pg::Result& result, int row, const Slot& slot, std::type_identity<Date>) {
  const auto bytes = value_of(result, row, slot);
  if (!bytes) return std::nullopt;
  if (bytes->size() != 4) fail(slot, "malformed date value of " + std::to_string(bytes->size()) + " bytes");
  const std::int32_t days = big_endian_int32(*bytes);
  // nullopt has two causes here, so the day count is looked at again to choose the message.
  if (auto date = date_from_pg_days(days)) return date;
  if (days == pg_infinity || days == pg_minus_infinity) fail(slot, "infinite date");
  fail(slot, "date outside the years " + std::to_string(min_year) + " to " + std::to_string(max_year));
}

std::optional<bool> decode(const pg::Result& result, int row, const Slot& slot, std::type_identity<bool>) {
  const auto bytes = value_of(result, row, slot);
  if (!bytes) return std::nullopt;
  if (bytes->size() != 1) fail(slot, "malformed bool value of " + std::to_string(bytes->size()) + " bytes");
  // A false is still a present value: map_rows tests whether the optional holds something, not
  // what it holds.
  return (*bytes)[0] != 0;
}

}  // namespace records::detail
