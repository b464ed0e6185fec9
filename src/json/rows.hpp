#pragma once

#include <boost/mp11/algorithm.hpp>
#include <cstddef>
#include <string>
#include <type_traits>

#include "json/writer.hpp"
#include "pg/result.hpp"
#include "records/mapper.hpp"

namespace json {

namespace detail {

template <class T>
void write_cell(std::string& out, const pg::Result& result, int row, const records::detail::Slot& slot) {
  if (const auto value = records::detail::decode(result, row, slot, std::type_identity<T>{})) {
    if constexpr (std::is_same_v<T, std::string>)
      write_text(out, *value);
    else
      write_json(out, *value);
  } else {
    out.append("null");
  }
}

// The length of a cell's JSON text, as json_size counts it: exact but for escapes and far-off years.
template <class T>
std::size_t cell_size(const pg::Result& result, int row, int column) {
  if (result.is_null(row, column)) return 4;
  if constexpr (std::is_same_v<T, std::string>) return result.value(row, column).size() + 2;
  return json_size(T{});
}

}  // namespace detail

// Appends the rows of `result` to `out` as the JSON array that write_json makes of map_rows(result), but
// straight from the result's bytes, in one pass into a buffer sized once: a large document is neither
// copied into records first nor moved as it grows. It fails as map_rows does, with the same error (then
// `out` is as it was).
template <class Record>
void write_rows(std::string& out, const pg::Result& result, std::type_identity<Record>) {
  namespace mp = boost::mp11;
  using Keys = detail::Keys<Record>;
  const auto layout = records::detail::layout_of<Record>(result);

  const int rows = result.rows();
  std::size_t size = 2 + static_cast<std::size_t>(rows) * (Keys::total + 2);
  mp::mp_for_each<mp::mp_iota_c<Keys::count>>([&](auto i) {
    for (int row = 0; row < rows; ++row)
      size += detail::cell_size<records::detail::FieldType<Record, i>>(result, row, layout.slots[i].column);
  });
  const std::size_t start = out.size();
  out.reserve(start + size);
  try {
    out.push_back('[');
    for (int row = 0; row < rows; ++row) {
      if (row != 0) out.push_back(',');
      mp::mp_for_each<mp::mp_iota_c<Keys::count>>([&](auto i) {
        constexpr std::string_view key = Keys::key(i);
        out.append(key.data(), key.size());
        detail::write_cell<records::detail::FieldType<Record, i>>(out, result, row, layout.slots[i]);
      });
      out.push_back('}');
    }
    out.push_back(']');
  } catch (const records::MappingError&) {
    // Fields are written in their own order, but the error names the first bad column in the statement's
    // order: map_rows, which reads in that order, finds it.
    out.resize(start);
    records::map_rows(result, std::type_identity<Record>{});
    throw;
  }
}

}  // namespace json

// pg::Pool::append_json finds the writer by the record's namespace, as it finds the mapper: the pool
// sees neither.
namespace records {
using json::write_rows;
}  // namespace records
