#include <gtest/gtest.h>

#include <string>

#include "support/database.hpp"
#include "support/process.hpp"

namespace {

// db/roles.sql is a psql script (it branches on whether the role exists), so it runs through psql. The
// role belongs to the whole cluster, so one test alone creates it (parallel tests would race on it).
class ReadOnlyRole : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.publish();
    // Twice: running it again must work and change nothing.
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(psql_super("-v password=" + password_ + " -f " + source("db/roles.sql")), 0);
  }

  static std::string source(const std::string& path) { return std::string(VITAE_SOURCE_DIR) + "/" + path; }

  int psql_super(const std::string& arguments) const {
    int status = -1;
    test::shell("PGPASSWORD=" + test::sandbox()["PGPASSWORD"] + " " + psql("postgres") + arguments +
                    " >/dev/null 2>&1",
                &status);
    return status;
  }
  // Runs one statement as the role; the status is psql's (0 only when the statement succeeded).
  std::string as_role(const std::string& sql, int* status) const {
    return test::shell("PGPASSWORD=" + password_ + " " + psql("vitae") + "-At -c \"" + sql + "\" 2>&1",
                       status);
  }
  std::string psql(const std::string& user) const {
    const auto& s = test::sandbox();
    return s["PGSANDBOX_BIN"] + "/psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " + s["PGPORT"] + " -U " +
           user + " -d " + db_.name() + " ";
  }

  test::TestDatabase db_{"db/schema.sql"};
  const std::string password_ = "role-test-only";
};

TEST_F(ReadOnlyRole, SelectsEveryContentTableAndIsRefusedEveryChange) {
  // Exactly SELECT on each table of the schema: a table added later without a grant shows up here.
  EXPECT_EQ(
      db_.scalar(
          "SELECT string_agg(table_name || ':' || coalesce(privileges, '-'), ' ' ORDER BY table_name) "
          "FROM information_schema.tables t LEFT JOIN LATERAL ("
          "  SELECT string_agg(privilege_type, ',' ORDER BY privilege_type) AS privileges"
          "  FROM information_schema.role_table_grants g"
          "  WHERE g.grantee = 'vitae' AND g.table_schema = t.table_schema AND g.table_name = t.table_name"
          ") p ON true WHERE t.table_schema = 'public'"),
      "categories:SELECT categories_text:SELECT education:SELECT education_text:SELECT experience:SELECT "
      "experience_text:SELECT info:SELECT info_text:SELECT languages:SELECT project:SELECT "
      "project_tags:SELECT "
      "project_text:SELECT skills:SELECT");
  EXPECT_EQ(
      db_.scalar("SELECT concat_ws(',', rolcanlogin, rolsuper, rolcreatedb, rolcreaterole, rolreplication, "
                 "rolbypassrls) FROM pg_roles WHERE rolname = 'vitae'"),
      "t,f,f,f,f,f");

  // And as the role itself: it logs in with its password, reads, and every change is refused.
  int status = -1;
  EXPECT_EQ(as_role("SELECT count(*) FROM public.skills", &status), "14\n");
  EXPECT_EQ(status, 0);
  struct Case {
    const char* sql;
  };
  const Case refused[] = {
      {"INSERT INTO public.languages VALUES (3, 'Deutsch', 'de', 'A2', 'de')"},
      {"UPDATE public.info SET email = NULL"},
      {"DELETE FROM public.project_tags"},
      {"TRUNCATE public.skills"},
      {"CREATE TABLE public.extra (a int)"},
      {"ALTER TABLE public.info ADD COLUMN extra int"},
      {"DROP TABLE public.languages"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.sql);
    const auto out = as_role(c.sql, &status);
    EXPECT_NE(status, 0);
    EXPECT_TRUE(out.find("permission denied") != std::string::npos ||
                out.find("must be owner") != std::string::npos)
        << out;
  }
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM public.languages"), "2");
}

}  // namespace
