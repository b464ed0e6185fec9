#pragma once

#include <map>
#include <string>
#include <string_view>

namespace test {

// The throwaway cluster that the CTest fixture started (DIR/env of scripts/pg-sandbox).
struct Sandbox {
  std::map<std::string, std::string> env;
  const std::string& operator[](const std::string& key) const { return env.at(key); }
  // A connection URI for database `dbname` as the superuser.
  std::string url(std::string_view dbname) const;
};
const Sandbox& sandbox();

// A fresh database for one test, made from template0 and dropped when the test ends.
class TestDatabase {
 public:
  // `schema_file` (relative to the source tree, e.g. "db/schema.sql") is loaded when not empty.
  explicit TestDatabase(std::string_view schema_file = {}, std::string_view encoding = "UTF8");
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  std::string url() const { return sandbox().url(name_); }

  // Loads a SQL file of the source tree (e.g. "db/schema.sql").
  void load(std::string_view file) const;
  // Publishes a site file of the source tree with vitae-content, as the owner would.
  void publish(std::string_view site_file = "content/demo.yaml") const;
  // Runs SQL (several statements allowed) and fails the test on an error.
  void exec(std::string_view sql) const;
  // The first column of the first row, as text ("" for no row).
  std::string scalar(std::string_view sql) const;

 private:
  std::string name_;
};

// Runs SQL on any database of the sandbox; throws on an error.
void exec_on(std::string_view dbname, std::string_view sql);

}  // namespace test
