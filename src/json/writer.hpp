#pragma once

#include <array>
#include <boost/mp11/algorithm.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records/date.hpp"
#include "records/record.hpp"

namespace json {

namespace detail {

void write_text(std::string& out, std::string_view text);
void write_int(std::string& out, std::int32_t value);
void write_date(std::string& out, const records::Date& date);

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;

// The text before each value of a record's object, `{"first":` and then `,"next":`, made once at compile
// time.
template <class T>
struct Keys {
  using Members = records::Fields<T>;
  static constexpr std::size_t count = records::field_count<T>;
  static constexpr auto lengths = [] {
    std::array<std::size_t, count> lengths{};
    std::size_t i = 0;
    boost::mp11::mp_for_each<Members>(
        [&](auto d) { lengths[i++] = std::string_view(decltype(d)::name).size() + 4; });
    return lengths;
  }();
  static constexpr std::size_t total = [] {
    std::size_t total = 0;
    for (std::size_t length : lengths) total += length;
    return total;
  }();
  static constexpr auto text = [] {
    std::array<char, total> text{};
    std::size_t at = 0;
    boost::mp11::mp_for_each<Members>([&](auto d) {
      text[at] = at == 0 ? '{' : ',';
      ++at;
      text[at++] = '"';
      for (char c : std::string_view(decltype(d)::name)) text[at++] = c;
      text[at++] = '"';
      text[at++] = ':';
    });
    return text;
  }();
  static constexpr std::string_view key(std::size_t i) {
    std::size_t at = 0;
    for (std::size_t k = 0; k < i; ++k) at += lengths[k];
    return {text.data() + at, lengths[i]};
  }
};

}  // namespace detail

// Appends the compact JSON text of `value` to `out`: a described record as an object with every key, in
// declaration order; a vector as an array; an empty optional as null.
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
  } else if constexpr (std::is_same_v<T, records::Date>) {
    detail::write_date(out, value);
  } else if constexpr (detail::is_vector<T>) {
    out.push_back('[');
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i != 0) out.push_back(',');
      write_json(out, value[i]);
    }
    out.push_back(']');
  } else {
    static_assert(boost::describe::has_describe_members<T>::value, "not a type the JSON writer knows");
    using Keys = detail::Keys<T>;
    if constexpr (Keys::count == 0) {
      out.append("{}");
    } else {
      boost::mp11::mp_for_each<boost::mp11::mp_iota_c<Keys::count>>([&](auto i) {
        constexpr std::string_view key = Keys::key(decltype(i)::value);
        out.append(key.data(), key.size());
        write_json(out, value.*boost::mp11::mp_at_c<typename Keys::Members, i>::pointer);
      });
      out.push_back('}');
    }
  }
}

// The length of `value`'s JSON text, exact but for escapes and far-off years, so that a large document's
// buffer is allocated once instead of being copied as it grows.
template <class T>
std::size_t json_size(const T& value) {
  if constexpr (detail::is_optional<T>) {
    return value ? json_size(*value) : 4;
  } else if constexpr (std::is_same_v<T, bool>) {
    return 5;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return 11;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value.size() + 2;
  } else if constexpr (std::is_same_v<T, records::Date>) {
    return 12;
  } else if constexpr (detail::is_vector<T>) {
    std::size_t size = value.empty() ? 2 : value.size() + 1;
    for (const auto& element : value) size += json_size(element);
    return size;
  } else {
    using Keys = detail::Keys<T>;
    std::size_t size = Keys::count == 0 ? 2 : Keys::total + 1;
    boost::mp11::mp_for_each<typename Keys::Members>([&](auto d) { size += json_size(value.*d.pointer); });
    return size;
  }
}

// The JSON text of `value` in a fresh buffer.
template <class T>
std::string to_json(const T& value) {
  std::string out;
  out.reserve(json_size(value));
  write_json(out, value);
  return out;
}

}  // namespace json
