#pragma once

#include <libpq-fe.h>

#include <boost/mp11/algorithm.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "content/sections.hpp"
#include "content/site.hpp"
#include "content/sql.hpp"
#include "pg/result.hpp"

// The published rows read back into the site's model, for the export and for matching the file's entries
// with the published ones.
namespace content {

std::int32_t read_int(const pg::Result& r, int row, int column);

void read_value(const pg::Result& r, int row, int column, std::string& out);
void read_value(const pg::Result& r, int row, int column, Text& out);
void read_value(const pg::Result& r, int row, int column, When& out);  // throws Failure
void read_value(const pg::Result& r, int row, int column, std::optional<bool>& out);

// The members of `f` from the row's columns, beginning at `first_column`.
template <class Fields>
void read_fields(const pg::Result& r, int row, int first_column, Fields& f) {
  int column = first_column;
  boost::mp11::mp_for_each<Members<Fields>>([&](auto d) { read_value(r, row, column++, f.*d.pointer); });
}

// A section's entries with their texts, in id order, every id given. The texts name their language by id,
// the site by url_name: `url_names` holds the published languages'.
template <class E>
void read_entries(PGconn* db, std::vector<E>& list, const EntrySection& section,
                  const std::map<std::int32_t, std::string>& url_names) {
  using Fields = decltype(E::fields);
  using TextFields = decltype(E::texts.front().fields);
  const std::string parent_column(section.parent_column);
  std::map<std::int32_t, std::size_t> at;
  const pg::Result r = select(db, "id, " + column_list<Fields>(), std::string(section.table), "id");
  for (int i = 0; i < r.rows(); ++i) {
    E& e = list.emplace_back();
    e.id = read_int(r, i, 0);
    e.id_given = true;
    read_fields(r, i, 1, e.fields);
    at[e.id] = list.size() - 1;
  }
  const pg::Result t = select(db, parent_column + ", lang_id, " + column_list<TextFields>(),
                              std::string(section.texts_table), parent_column + ", lang_id");
  for (int i = 0; i < t.rows(); ++i) {
    auto& text = list[at.at(read_int(t, i, 0))].texts.emplace_back();
    text.url_name = url_names.at(read_int(t, i, 1));
    read_fields(t, i, 2, text.fields);
  }
}

}  // namespace content
