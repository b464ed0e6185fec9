#pragma once

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/date.hpp"

namespace db {

namespace detail {

void write_text(std::string& out, std::string_view text);
void write_int(std::string& out, std::int32_t value);
void write_date(std::string& out, const Date& date);

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;
template <class T>
inline constexpr bool is_pair = false;
template <class A, class B>
inline constexpr bool is_pair<std::pair<A, B>> = true;

}  // namespace detail

// Appends the compact JSON text of `value` to `out`: a described record as an object with every key, in
// declaration order; a vector as an array; a pair (the /hard_skills document) as a two-element array; an
// empty optional as null.
template <class T>
void write_json(std::string& out, const T& value) {
  if constexpr (detail::is_optional<T>) {
    if (value)
      write_json(out, *value);
    else
      out.append("null");
  } else if constexpr (std::is_same_v<T, bool>) {
    out.append(value ? "true" : "false");
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    detail::write_int(out, value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    detail::write_text(out, value);
  } else if constexpr (std::is_same_v<T, Date>) {
    detail::write_date(out, value);
  } else if constexpr (detail::is_vector<T>) {
    out.push_back('[');
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i != 0) out.push_back(',');
      write_json(out, value[i]);
    }
    out.push_back(']');
  } else if constexpr (detail::is_pair<T>) {
    out.push_back('[');
    write_json(out, value.first);
    out.push_back(',');
    write_json(out, value.second);
    out.push_back(']');
  } else {
    static_assert(boost::describe::has_describe_members<T>::value, "not a type the JSON writer knows");
    char separator = '{';
    boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto d) {
      out.push_back(separator);
      separator = ',';
      out.push_back('"');
      out.append(std::string_view{decltype(d)::name});
      out.append("\":");
      write_json(out, value.*d.pointer);
    });
    if (separator == '{') out.push_back('{');
    out.push_back('}');
  }
}

// The JSON text of `value` in a fresh buffer.
template <class T>
std::string to_json(const T& value) {
  std::string out;
  out.reserve(128);
  write_json(out, value);
  return out;
}

}  // namespace db
