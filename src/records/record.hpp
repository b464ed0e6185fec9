#pragma once

#include <array>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace records {

// A record's members, in declaration order: its JSON keys, and the names of the columns it is read from.
template <class R>
using Fields = boost::describe::describe_members<R, boost::describe::mod_public>;
template <class R>
inline constexpr std::size_t field_count = boost::mp11::mp_size<Fields<R>>::value;

template <class R>
consteval std::size_t field_index(std::string_view name) {
  std::size_t index = 0, found = field_count<R>;
  boost::mp11::mp_for_each<Fields<R>>([&](auto d) {
    if (name == decltype(d)::name) found = index;
    ++index;
  });
  if (found == field_count<R>) throw "a required field names no member of the record";
  return found;
}

// What the mapper knows of a record beyond its members: the name its failure reports give it, and which
// fields come from NOT NULL columns, where a NULL means the database is not what the statements expect.
template <class R>
struct RecordInfo {
  std::string_view name;
  std::array<bool, field_count<R>> required{};

  consteval RecordInfo(std::string_view record, std::initializer_list<std::string_view> required_fields)
      : name(record) {
    for (std::string_view field : required_fields) required[field_index<R>(field)] = true;
  }
};

template <class R>
inline constexpr RecordInfo<R> record_info = [] {
  static_assert(sizeof(R) == 0, "a record needs VITAE_RECORD after its BOOST_DESCRIBE_STRUCT");
  return RecordInfo<R>{"", {}};
}();

// Makes R, described just above, a record: named in failure reports as db::R, the name those reports
// have always given the records and their readers match on, with the fields that are required named as
// strings. Checked where it stands: a name that is no member fails the build.
// clang-format off
#define VITAE_RECORD(R, ...) template <> inline constexpr RecordInfo<R> record_info<R>{"db::" #R, {__VA_ARGS__}}
// clang-format on

}  // namespace records
