#pragma once

#include <libpq-fe.h>

#include <boost/mp11/algorithm.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "content/site.hpp"
#include "content/sql.hpp"

namespace content {

// One table's rows in COPY's text format, and where in the site file each row came from, so that a row the
// database refuses is reported at its entry.
class Copy {
 public:
  Copy(std::string table, std::string columns) : table_(std::move(table)), columns_(std::move(columns)) {}

  // Begins a row; the values follow in the order of the columns.
  void row(Mark at, std::string path);

  void put(std::int32_t v) { next() += std::to_string(v); }
  void put(const std::string& v);
  void put(const Day& v) { next() += day_pg_text(v); }
  void put(bool v) { next() += v ? 't' : 'f'; }
  template <class T>
  void put(const std::optional<T>& v) {
    if (v)
      put(*v);
    else
      next() += "\\N";
  }
  template <class Fields>
  void put_fields(const Fields& f) {
    boost::mp11::mp_for_each<Members<Fields>>([&](auto d) { put(f.*d.pointer); });
  }

  // The rows as one text, without the last row's end.
  const std::string& text() const { return data_; }

  // Into the staging table new_<table>, whose refusals are reported under the table's own name. Throws
  // Failure.
  void send(PGconn* db, const std::string& file) const;

 private:
  std::string& next() {
    if (!first_) data_ += '\t';
    first_ = false;
    return data_;
  }

  std::string where(const PGresult* r, const std::string& file) const;

  struct Origin {
    Mark at;
    std::string path;
  };

  std::string table_;
  std::string columns_;
  std::string data_;
  std::vector<Origin> rows_;
  bool first_ = true;
};

// One entry's fields as COPY writes them: a text to compare entries by value.
template <class Fields>
std::string copy_text(const Fields& f) {
  Copy c("", "");
  c.row({}, "");
  c.put_fields(f);
  return c.text();
}

}  // namespace content
