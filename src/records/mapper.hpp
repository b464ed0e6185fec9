#pragma once

#include <algorithm>
#include <array>
#include <boost/mp11/algorithm.hpp>
#include <cstddef>
#include <numeric>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pg/result.hpp"
#include "records/date.hpp"
#include "records/mapping_error.hpp"
#include "records/record.hpp"

namespace records {

namespace detail {

// One field as the mapper sees it, named for the failure report.
struct Slot {
  std::string_view record;
  std::string_view field;
  int column;
  bool required;
};

[[noreturn]] void fail_columns(std::string_view record, int columns);
// The position of the column named `field`, tried first at `guess` (statements mostly select in field
// order); throws MappingError when there is none.
int column_named(const pg::Result& result, std::string_view record, const char* field, int guess);

void check_type(const pg::Result& result, const Slot& slot, std::type_identity<std::int32_t>);
void check_type(const pg::Result& result, const Slot& slot, std::type_identity<std::string>);
void check_type(const pg::Result& result, const Slot& slot, std::type_identity<Date>);
void check_type(const pg::Result& result, const Slot& slot, std::type_identity<bool>);

// The value of one cell, checked for its field: nothing for a NULL (which only a nullable field takes);
// a text as a view into the result, checked to be UTF-8.
std::optional<std::int32_t> decode(const pg::Result& result, int row, const Slot& slot,
                                   std::type_identity<std::int32_t>);
std::optional<std::string_view> decode(const pg::Result& result, int row, const Slot& slot,
                                       std::type_identity<std::string>);
std::optional<Date> decode(const pg::Result& result, int row, const Slot& slot, std::type_identity<Date>);
std::optional<bool> decode(const pg::Result& result, int row, const Slot& slot, std::type_identity<bool>);

// What the I-th field holds when it is not null.
template <class Record, std::size_t I>
using FieldType =
    typename std::remove_cvref_t<decltype(std::declval<Record&>().*
                                          boost::mp11::mp_at_c<Fields<Record>, I>::pointer)>::value_type;

// Where Record's fields sit in one result: found once per result, by the columns' names, so that a
// statement selects its columns in any order and a misnamed or missing one fails instead of filling
// another field.
template <class Record>
struct Layout {
  static constexpr std::size_t count = field_count<Record>;
  std::array<Slot, count> slots;             // by field, in declaration order
  std::array<std::size_t, count> by_column;  // the fields, in the order of their columns

  // Calls visit(field index) for each field in the order of its column, where the first failing cell of a
  // row is looked for.
  template <class Visit>
  void for_each_column(Visit&& visit) const {
    for (std::size_t field : by_column) boost::mp11::mp_with_index<count>(field, visit);
  }
};

// The layout of `result` for Record, its shape checked: every field has its column, of a type the field
// decodes (checked in column order).
template <class Record>
Layout<Record> layout_of(const pg::Result& result) {
  constexpr const RecordInfo<Record>& record = record_info<Record>;
  if (result.columns() < static_cast<int>(field_count<Record>)) fail_columns(record.name, result.columns());
  Layout<Record> layout{};
  std::size_t i = 0;
  boost::mp11::mp_for_each<Fields<Record>>([&](auto d) {
    layout.slots[i] = {record.name, d.name, column_named(result, record.name, d.name, static_cast<int>(i)),
                       record.required[i]};
    ++i;
  });
  std::iota(layout.by_column.begin(), layout.by_column.end(), std::size_t{0});
  std::sort(layout.by_column.begin(), layout.by_column.end(),
            [&](std::size_t a, std::size_t b) { return layout.slots[a].column < layout.slots[b].column; });
  layout.for_each_column([&](auto field) {
    check_type(result, layout.slots[field], std::type_identity<FieldType<Record, field>>{});
  });
  return layout;
}

}  // namespace detail

// Every row of `result` as a Record, each field read from the column of its name. The shape of the result
// (each field's column present, of a type the field decodes) is checked once, before the rows; the first
// failing cell of any row, in column order, fails the whole result with a MappingError.
template <class Record>
std::vector<Record> map_rows(const pg::Result& result, std::type_identity<Record>) {
  const auto layout = detail::layout_of<Record>(result);
  std::vector<Record> records(static_cast<std::size_t>(result.rows()));
  for (int row = 0; row < result.rows(); ++row) {
    Record& record = records[static_cast<std::size_t>(row)];
    layout.for_each_column([&](auto field) {
      auto& member = record.*boost::mp11::mp_at_c<Fields<Record>, field>::pointer;
      using T = detail::FieldType<Record, field>;
      if (auto value = detail::decode(result, row, layout.slots[field], std::type_identity<T>{}))
        member.emplace(*value);
    });
  }
  return records;
}

}  // namespace records
