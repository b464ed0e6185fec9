/*
 * Starts a PostgreSQL cluster whose certificate names only localhost, then opens a real pool
 * against it under different sslmode settings and checks which ones connect. The suite setup makes
 * the certificates, starts the cluster with them and reads its port and password into static
 * members, from which url() builds the address for each row of the table. Each row gets its own
 * io_context and pool, so no connection carries over to the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pg/pool.hpp"
#include "support/process.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A cluster of its own serving TLS with a certificate for "localhost" from a throwaway CA, and a
// second CA that signed nothing of it.
class TlsCluster : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The pid keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("vitae-tls-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "certs");
    const std::string c = (dir_ / "certs").string();
    sh("cd " + c +
       " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=vitae-test-ca -keyout ca.key -out "
       "ca.crt"
       " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other-ca -keyout other.key -out "
       "other.crt"
       " && openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out server.csr"
       " && printf 'subjectAltName=DNS:localhost\\n' > san.ext"
       " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile "
       "san.ext"
       " -out server.crt");
    sh(std::string(VITAE_SOURCE_DIR) + "/scripts/pg-sandbox start " + (dir_ / "pg").string() + " --tls " + c);
    // The start script must have finished before this read. A line such as PGPORT=5433 has its "="
    // at 6, so the value is taken from 7 on.
    std::ifstream in(dir_ / "pg" / "env");
    for (std::string line; std::getline(in, line);) {
      auto eq = line.find('=');
      if (line.starts_with("PGPORT=")) port_ = line.substr(eq + 1);
      if (line.starts_with("PGPASSWORD=")) password_ = line.substr(eq + 1);
    }
  }
  static void TearDownTestSuite() {
    // The server keeps its data below dir_, so it is stopped before the directory is removed.
    sh(std::string(VITAE_SOURCE_DIR) + "/scripts/pg-sandbox stop " + (dir_ / "pg").string());
    fs::remove_all(dir_);
  }
  static void sh(const std::string& command) {
    int status = 0;
    // The braces make the redirection cover the whole && chain, not just its last command.
    test::shell("{ " + command + "; } >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0) << command;
  }

  static std::string url(const std::string& host, const std::string& query) {
    return "postgres://postgres:" + password_ + "@" + host + ":" + port_ + "/postgres?" + query;
  }
  static std::string cert(const char* name) { return (dir_ / "certs" / name).string(); }

  // Static because SetUpTestSuite() runs before any fixture object exists, and gtest makes a new
  // object for each test.
  static fs::path dir_;
  static std::string port_, password_;
};
fs::path TlsCluster::dir_;
std::string TlsCluster::port_, TlsCluster::password_;

struct Case {
  const char* name;
  std::string host;
  std::string query;
  const char* failure;  // nullptr: connects
};

TEST_F(TlsCluster, ModesConnectOrFailWithTheTlsMessage) {
  const std::string tls_failure = "error occurred while attempting to establish a TLS connection: ";
  // The rows also vary the spelling of the options (ssl-mode, ssl-root-cert, ssl-ca, Verify-Full),
  // so they check what parse_settings() accepts as well.
  const Case cases[] = {
      {"require, no root", "127.0.0.1", "sslmode=require", nullptr},
      {"require ignores a wrong root", "127.0.0.1", "sslmode=require&sslrootcert=" + cert("other.crt"),
       nullptr},
      {"verify-ca, our CA", "127.0.0.1", "sslmode=verify-ca&sslrootcert=" + cert("ca.crt"), nullptr},
      {"verify-ca, other CA", "127.0.0.1", "ssl-mode=verify-ca&ssl-root-cert=" + cert("other.crt"),
       "failure"},
      {"verify-full, named host", "localhost", "sslmode=Verify-Full&ssl-ca=" + cert("ca.crt"), nullptr},
      {"verify-full, unnamed host", "127.0.0.1", "sslmode=verify-full&sslrootcert=" + cert("ca.crt"),
       "failure"},
      {"verify-full, other CA", "localhost", "sslmode=verify-full&sslrootcert=" + cert("other.crt"),
       "failure"},
      {"verify-full, system roots", "localhost", "sslmode=verify-full", "failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    pg::Pool pool(io.get_executor(), pg::parse_settings(url(c.host, c.query)));
    try {
      test::run(io, pool.open_first(10s));
      // Reached only when open_first() did not throw, so a row that expects a failure is reported
      // here.
      EXPECT_EQ(c.failure, nullptr) << "connected";
    } catch (const pg::StartupError& e) {
      EXPECT_NE(c.failure, nullptr) << e.what();
      // Only the prefix is compared; the reason after it may differ from row to row.
      EXPECT_EQ(std::string(e.what()).substr(0, tls_failure.size()), tls_failure) << e.what();
    }
  }
}

}  // namespace
