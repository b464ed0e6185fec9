/*
 * Gives each test its own database on a shared cluster. sandbox() reads the cluster's env file
 * once, and every connection takes its port and password from there. Creating and dropping go
 * through the "postgres" database, since a session cannot drop the one it is connected to; other
 * SQL runs on a new connection each time. run() throws on an SQL error: exec() and the destructor
 * turn that into a test failure, while scalar() and exec_on() let it through.
 */
#include "database.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "support/process.hpp"

namespace test {
namespace {

std::map<std::string, std::string> read_env_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path + " (is the pg_sandbox_start fixture running?)");
  std::map<std::string, std::string> env;
  for (std::string line; std::getline(in, line);) {
    // The split is at the first "=", so a value may contain more of them; lines without one are
    // skipped.
    if (auto eq = line.find('='); eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

struct ConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;

Conn connect(std::string_view dbname) {
  Conn c(PQconnectdb(sandbox().url(dbname).c_str()));
  if (PQstatus(c.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c.get()));
  return c;
}

// Runs all statements and returns the first value of the first one that yields a row set: "CREATE
// TABLE a (b int); SELECT 1; SELECT 2" gives "1". Results are fetched until null, so each is
// cleared, and only then is the first error thrown.
std::string run(PGconn* c, std::string_view sql) {
  std::string text(sql);
  if (!PQsendQuery(c, text.c_str())) throw std::runtime_error(PQerrorMessage(c));
  std::string first, error;
  bool have_first = false;
  while (PGresult* r = PQgetResult(c)) {
    auto st = PQresultStatus(r);
    if (st == PGRES_FATAL_ERROR && error.empty()) error = PQresultErrorMessage(r);
    // A first query without rows settles the answer as ""; a later one does not replace it.
    if (st == PGRES_TUPLES_OK && !have_first) {
      have_first = true;
      if (PQntuples(r) > 0) first = PQgetvalue(r, 0, 0);
    }
    PQclear(r);
  }
  if (!error.empty()) throw std::runtime_error(error);
  return first;
}

}  // namespace

std::string Sandbox::url(std::string_view dbname) const {
  return "postgres://postgres:" + env.at("PGPASSWORD") + "@127.0.0.1:" + env.at("PGPORT") + "/" +
         std::string(dbname);
}

const Sandbox& sandbox() {
  // Initialised on the first call; if that throws, the next call tries again.
  static const Sandbox s = [] {
    const char* path = std::getenv("VITAE_TEST_PG_ENV");
    if (!path) throw std::runtime_error("VITAE_TEST_PG_ENV is not set (run the test through ctest)");
    return Sandbox{read_env_file(path)};
  }();
  return s;
}

void exec_on(std::string_view dbname, std::string_view sql) {
  run(connect(dbname).get(), sql);
}

TestDatabase::TestDatabase(std::string_view schema_file, std::string_view encoding) {
  static std::atomic<int> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string base = info ? std::string(info->name()) : "db";
  for (char& ch : base)
    ch = std::isalnum(static_cast<unsigned char>(ch)) ? static_cast<char>(std::tolower(ch)) : '_';
  // PostgreSQL cuts names at 63 bytes, so the test's name is held to 30 to keep the pid and
  // counter that make it unique. A test named ReadsInfo may get t_readsinfo_4711_0.
  name_ = "t_" + base.substr(0, 30) + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  // template0 allows an encoding and locale that differ from template1, and the C locale goes with
  // any encoding.
  exec_on("postgres", "CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING '" + std::string(encoding) +
                          "' LC_COLLATE 'C' LC_CTYPE 'C'");
  if (!schema_file.empty()) load(schema_file);
}

void TestDatabase::load(std::string_view file) const {
  exec(source_text(std::string(file)));
}

void TestDatabase::publish(std::string_view site_file) const {
  int status = 0;
  const std::string output = shell("DATABASE_URL='" + url() + "' '" VITAE_CONTENT_BINARY "' publish '" +
                                       VITAE_SOURCE_DIR + "/" + std::string(site_file) + "' 2>&1",
                                   &status);
  if (status != 0) FAIL() << "publishing " << site_file << ": " << output;
}

TestDatabase::~TestDatabase() {
  try {
    // FORCE ends sessions still connected to the database, which would otherwise make the drop
    // fail. An exception must not leave a destructor, so a failure is only recorded.
    exec_on("postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "dropping " << name_ << ": " << e.what();
  }
}

void TestDatabase::exec(std::string_view sql) const {
  try {
    run(connect(name_).get(), sql);
  } catch (const std::exception& e) {
    FAIL() << e.what() << "\nin: " << sql;
  }
}

std::string TestDatabase::scalar(std::string_view sql) const {
  return run(connect(name_).get(), sql);
}

}  // namespace test
