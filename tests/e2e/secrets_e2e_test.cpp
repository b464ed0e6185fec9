// No password ever reaches standard error: every failure path run with a known password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/cluster.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

using namespace std::chrono_literals;

namespace {

const std::string k_base = "http://127.0.0.1:8000";
const std::string k_password = "Kn0wn@Pa55-7f3a";
const std::string k_encoded = "Kn0wn%40Pa55-7f3a";

TEST(Secrets, NoPasswordInAnyStandardError) {
  test::OwnCluster cluster;
  cluster.exec("CREATE ROLE reader LOGIN PASSWORD '" + k_password +
               "'; GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader");
  const std::string at = "@127.0.0.1:" + cluster["PGPORT"];
  const std::string url = "postgres://reader:" + k_encoded + at + "/postgres";
  std::string all_errors;
  auto run = [&](std::map<std::string, std::string> env, std::chrono::seconds limit = 10s) {
    test::Process p({.argv = {VITAE_BINARY}, .env = test::minimal_env(std::move(env)), .cwd = {}});
    EXPECT_EQ(p.wait(limit), 1);
    all_errors += p.err();
  };
  const auto passfile = std::filesystem::temp_directory_path() / ("vitae-pgpass-" + std::to_string(getpid()));
  std::ofstream(passfile) << "*:*:*:*:" << k_password << "\n";
  ::chmod(passfile.c_str(), 0600);

  // Start-up failures, the password given each way it can be.
  run({{"DATABASE_URL", "postgres://reader:" + k_encoded + at + "/no_such_db"}});
  run({{"DATABASE_URL", "postgres://reader" + at + "/no_such_db"}, {"PGPASSWORD", k_password}});
  run({{"DATABASE_URL", "postgres://reader" + at + "/no_such_db"}, {"PGPASSFILE", passfile.string()}});
  run({{"DATABASE_URL", url + "?sslmode=require"}});
  run({{"DATABASE_URL", url + "?sslmode=strict"}});
  run({{"DATABASE_URL", "postgres://reader:" + k_encoded + "wrong" + at + "/postgres"}});
  run({{"DATABASE_URL", "postgres://reader:" + k_encoded + "@[bad/postgres"}});
  run({{"DATABASE_URL", "postgres://reader:" + k_encoded + "\xff@h/d"}});
  std::filesystem::remove(passfile);

  // Failed requests while serving: a missing table, a killed statement, a password changed under it.
  {
    test::Process service({.argv = {VITAE_BINARY},
                           .env = test::minimal_env({{"DATABASE_URL", url + "?application_name=x"}}),
                           .cwd = {}});
    ASSERT_TRUE(test::wait_for_port(8000, 20s)) << service.err();
    cluster.exec("ALTER TABLE public.info RENAME TO info_gone");
    EXPECT_EQ(test::curl(k_base + "/info/1").status, 500);
    {
      test::TableLock lock(cluster, "public.skills");
      std::thread request([&] { EXPECT_EQ(test::curl(k_base + "/tags").status, 500); });
      for (int i = 0;
           i < 200 && cluster.exec("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'x' "
                                   "AND wait_event_type = 'Lock'") != "1";
           ++i)
        std::this_thread::sleep_for(50ms);
      // Twice: a killed statement runs once more on a fresh connection before the request fails.
      for (int kill = 0; kill < 2; ++kill) {
        for (int i = 0;
             i < 200 && cluster.exec("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'x' "
                                     "AND wait_event_type = 'Lock'") != "1";
             ++i)
          std::this_thread::sleep_for(50ms);
        cluster.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'x'");
      }
      request.join();
    }
    cluster.exec("ALTER ROLE reader PASSWORD 'changed-meanwhile'");
    cluster.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'x'");
    // A refused login answers at once, as unavailable: nothing but the operator mends it.
    EXPECT_EQ(test::curl(k_base + "/tags").status, 503);
    all_errors += service.err();
  }
  EXPECT_NE(all_errors.find("password authentication failed"), std::string::npos) << all_errors;
  EXPECT_NE(all_errors.find("info"), std::string::npos) << all_errors;
  for (const std::string& secret : {k_password, k_encoded, std::string("Pa55-7f3a")}) {
    EXPECT_EQ(all_errors.find(secret), std::string::npos) << secret << " in:\n" << all_errors;
  }
}

}  // namespace
