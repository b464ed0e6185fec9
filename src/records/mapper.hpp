#pragma once

#include <array>
#include <boost/mp11/algorithm.hpp>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pg/result.hpp"
#include "records/date.hpp"
#include "records/mapping_error.hpp"
#include "records/record.hpp"
#include "records/records.hpp"

namespace db {

namespace detail {

// For each column position in turn, the field it fills.
template <class R>
consteval std::array<std::size_t, field_count<R>> field_of_column() {
  std::array<std::size_t, field_count<R>> fields{};
  if constexpr (field_columns<R>.empty()) {
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = i;
  } else {
    static_assert(field_columns<R>.size() == field_count<R>, "every field needs its column");
    std::array<bool, field_count<R>> taken{};
    for (const FieldColumn& entry : field_columns<R>) {
      const auto column = static_cast<std::size_t>(entry.column);
      if (column >= fields.size() || taken[column]) throw "column positions must be 0..n-1, each once";
      taken[column] = true;
      fields[column] = field_index<R>(entry.field);
    }
  }
  return fields;
}

// One field as the mapper sees it, named for the failure report.
struct Slot {
  std::string_view record;
  std::string_view field;
  int column;
  bool required;
};

[[noreturn]] void fail_columns(std::string_view record, int columns);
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

template <class T>
void read(const pg::Result& result, int row, const Slot& slot, std::optional<T>& field) {
  if (auto value = decode(result, row, slot, std::type_identity<T>{})) field.emplace(*value);
}

// Calls visit(slot, member pointer) for each of Record's fields, in the order of their columns.
template <class Record, class Visit>
void for_each_column(Visit&& visit) {
  namespace mp = boost::mp11;
  constexpr auto fields = field_of_column<Record>();
  constexpr const RecordInfo<Record>& record = record_info<Record>;
  mp::mp_for_each<mp::mp_iota_c<field_count<Record>>>([&](auto column) {
    constexpr std::size_t field = fields[column];
    using D = mp::mp_at_c<Fields<Record>, field>;
    constexpr Slot slot{record.name, D::name, static_cast<int>(column()), record.required[field]};
    visit(slot, D::pointer);
  });
}

// Checks that `result` has the columns of Record, each of a type its field decodes.
template <class Record>
void check_shape(const pg::Result& result) {
  if (result.columns() < static_cast<int>(field_count<Record>))
    fail_columns(record_info<Record>.name, result.columns());
  for_each_column<Record>([&](const Slot& slot, auto member) {
    using Field = std::remove_cvref_t<decltype(std::declval<Record&>().*member)>;
    check_type(result, slot, std::type_identity<typename Field::value_type>{});
  });
}

}  // namespace detail

// Every row of `result` as a Record, reading each field from its column position, in column order. The shape
// of the result (enough columns, each of a type its field decodes) is checked once, before the rows; the
// first failing column of any row fails the whole result with a MappingError.
template <class Record>
std::vector<Record> map_rows(const pg::Result& result, std::type_identity<Record>) {
  detail::check_shape<Record>(result);

  std::vector<Record> records(static_cast<std::size_t>(result.rows()));
  for (int row = 0; row < result.rows(); ++row) {
    Record& record = records[static_cast<std::size_t>(row)];
    detail::for_each_column<Record>(
        [&](const detail::Slot& slot, auto member) { detail::read(result, row, slot, record.*member); });
  }
  return records;
}

}  // namespace db
