/*
 * Runs a private PostgreSQL server through the pg-sandbox script and talks to it with libpq. The
 * constructor starts the server, reads the settings the script leaves in an env file, then loads
 * schema and content; later calls build on those settings and that directory. Queries use
 * short-lived connections, while a table lock keeps its own.
 */
#include "support/cluster.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

#include "support/process.hpp"

namespace test {

namespace {

std::string run(PGconn* c, std::string_view sql) {
  PGresult* r = PQexec(c, std::string(sql).c_str());
  const auto status = PQresultStatus(r);
  // The value points into the result, so it is copied before PQclear frees it.
  std::string first = status == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
  std::string error = status == PGRES_FATAL_ERROR ? PQresultErrorMessage(r) : "";
  PQclear(r);
  if (!error.empty()) throw std::runtime_error(error);
  return first;
}

PGconn* connect(const OwnCluster& cluster) {
  PGconn* c = PQconnectdb(cluster.url().c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::string error = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error(error);
  }
  return c;
}

}  // namespace

OwnCluster::OwnCluster(const std::string& conf) {
  // The pid separates test processes, the counter the clusters within one: process 4242 gets
  // vitae-own-4242-0, then vitae-own-4242-1.
  static std::atomic<int> serial{0};
  dir_ = std::filesystem::temp_directory_path() /
         ("vitae-own-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
  script("start '" + dir_.string() + "' --conf '" + conf + "' >/dev/null");
  std::ifstream in(dir_ / "env");
  // Splitting at the first '=' keeps the rest of the value whole: A=b=c gives A the value b=c.
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
  // ON_ERROR_STOP makes psql exit non-zero at the first failing statement; otherwise a broken
  // schema could still yield status 0.
  int status = 0;
  shell("PGPASSWORD='" + env_.at("PGPASSWORD") + "' '" + env_.at("PGSANDBOX_BIN") +
            "/psql' -X -q -v ON_ERROR_STOP=1 '" + url() +
            "' -f '" VITAE_SOURCE_DIR "/db/schema.sql' >/dev/null",
        &status);
  if (status == 0)
    shell("DATABASE_URL='" + url() +
              "' '" VITAE_CONTENT_BINARY "' publish '" VITAE_SOURCE_DIR "/content/demo.yaml' >/dev/null",
          &status);
  if (status != 0) throw std::runtime_error("loading the schema and the demo content failed");
}

OwnCluster::~OwnCluster() {
  script("stop '" + dir_.string() + "'");
}

namespace {
void signal_server(const std::filesystem::path& data, const char* signal) {
  // Only the final kill decides the status, so a pkill that matches no child is no failure.
  // ADD_FAILURE marks the test failed but lets it go on.
  int status = 0;
  // The postmaster's pid is the first line of its pid file; its children are the server's processes.
  shell("pid=$(head -n1 '" + (data / "postmaster.pid").string() + "') && pkill -" + signal +
            " -P \"$pid\"; kill -" + signal + " \"$pid\"",
        &status);
  if (status != 0) ADD_FAILURE() << "could not signal the server: " << signal;
}
}  // namespace

void OwnCluster::pause() {
  signal_server(dir_ / "data", "STOP");
}

void OwnCluster::resume() {
  signal_server(dir_ / "data", "CONT");
}

void OwnCluster::script(const std::string& args) const {
  int status = 0;
  shell(std::string(VITAE_SOURCE_DIR) + "/scripts/pg-sandbox " + args, &status);
  if (status != 0) throw std::runtime_error("pg-sandbox " + args + " failed");
}

void OwnCluster::server_stop(std::string_view mode) {
  script("server-stop '" + dir_.string() + "' " + std::string(mode));
}
void OwnCluster::server_start() {
  script("server-start '" + dir_.string() + "'");
}

std::string OwnCluster::url(std::string_view query) const {
  std::string u = env_.at("DATABASE_URL");
  if (!query.empty()) u += "?" + std::string(query);
  return u;
}

std::string OwnCluster::exec(std::string_view sql) const {
  // A new session for each call: settings or an open transaction do not carry over to the next.
  PGconn* c = connect(*this);
  try {
    std::string first = run(c, sql);
    PQfinish(c);
    return first;
  } catch (...) {
    PQfinish(c);
    throw;
  }
}

std::string OwnCluster::server_log() const {
  std::ifstream in(dir_ / "server.log");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TableLock::TableLock(const OwnCluster& cluster, std::string_view table) : conn_(connect(cluster)) {
  // The lock lasts until its transaction ends, hence BEGIN first; this mode blocks even plain
  // SELECTs on the table.
  run(conn_, "BEGIN");
  run(conn_, "LOCK TABLE " + std::string(table) + " IN ACCESS EXCLUSIVE MODE");
}

TableLock::~TableLock() {
  release();
  PQfinish(conn_);
}

void TableLock::release() {
  // Clearing the flag first means the destructor sends no second COMMIT after an explicit release.
  if (std::exchange(held_, false)) run(conn_, "COMMIT");
}

}  // namespace test
