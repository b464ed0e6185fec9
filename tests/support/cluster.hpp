#pragma once

#include <libpq-fe.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace test {

// A cluster of one test's own (scripts/pg-sandbox), for tests that stop, restart or lock the database.
// Its `postgres` database holds the schema and the demo content. Removed when destroyed.
class OwnCluster {
 public:
  explicit OwnCluster(const std::string& conf = "max_connections = 40");
  ~OwnCluster();
  OwnCluster(const OwnCluster&) = delete;
  OwnCluster& operator=(const OwnCluster&) = delete;

  void server_stop(std::string_view mode = "fast");
  void server_start();
  // Stops (SIGSTOP) the server and every process of it, as a machine that hangs would; resume() lets
  // them go on. Nothing may be asked of the cluster meanwhile.
  void pause();
  void resume();
  // The superuser's URI with extra query parameters, e.g. "application_name=x".
  std::string url(std::string_view query = {}) const;
  const std::string& operator[](const std::string& key) const { return env_.at(key); }
  // Runs SQL as the superuser; the first column of the first row ("" for none). Throws on an error.
  std::string exec(std::string_view sql) const;
  // What the server has logged so far.
  std::string server_log() const;

 private:
  void script(const std::string& args) const;
  std::filesystem::path dir_;
  std::map<std::string, std::string> env_;
};

// A session of its own that holds a table lock until released or destroyed.
class TableLock {
 public:
  TableLock(const OwnCluster& cluster, std::string_view table);
  ~TableLock();
  void release();

 private:
  PGconn* conn_;
  bool held_ = true;
};

}  // namespace test
