/*
 * Feeds the classifier connection failure messages as libpq words them and checks the kind and the
 * one-line description that come back for each. The table covers the five kinds used here, with
 * the server's own FATAL answers split between database and busy. Each row is independent, and one
 * loop at the end runs them all.
 */
#include "pg/connect_failure.hpp"

#include <gtest/gtest.h>

namespace {

using Kind = pg::ConnectFailure::Kind;

struct Case {
  // The whole text as libpq gives it, with its line breaks and hints. The hint after the first
  // line must not reach the description: the first row ends at "Connection refused".
  const char* libpq_message;
  Kind kind;
  // The full expected text: a prefix chosen by kind, then the cause without the server's address
  // or the FATAL label. The wording may change too, as where "SSL" comes out as "TLS".
  const char* description;
};

TEST(ConnectFailure, KeepsTheLastAttemptsCauseOnOneLine) {
  const Case cases[] = {
      {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on "
       "that "
       "host and accepting TCP/IP connections?\n",
       Kind::refused, "error communicating with database: Connection refused"},
      {"connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: No such file or directory\n\tIs the "
       "server "
       "running locally?\n",
       Kind::refused, "error communicating with database: No such file or directory"},
      {"connection to server at \"10.0.0.1\", port 5432 failed: No route to host\n", Kind::network,
       "error communicating with database: No route to host"},
      {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication failed for "
       "user "
       "\"app\"\n",
       Kind::database, "error returned from database: password authentication failed for user \"app\""},
      {"connection to server at \"h\" (1.2.3.4), port 5432 failed: fe_sendauth: no password supplied\n",
       Kind::database, "error returned from database: fe_sendauth: no password supplied"},
      {"connection to server at \"h\", port 5432 failed: FATAL:  sorry, too many clients already\n",
       Kind::busy, "error returned from database: sorry, too many clients already"},
      {"connection to server at \"h\", port 5432 failed: FATAL:  the database system is starting up\n",
       Kind::busy, "error returned from database: the database system is starting up"},
      {"connection to server at \"h\", port 5432 failed: server does not support SSL, but SSL was required\n",
       Kind::tls,
       "error occurred while attempting to establish a TLS connection: server does not support TLS"},
      {"connection to server at \"h\", port 5432 failed: SSL error: certificate verify failed\n", Kind::tls,
       "error occurred while attempting to establish a TLS connection: certificate verify failed"},
      // prefer: the TLS attempt, then the plain one; only the last counts.
      {"connection to server at \"h\", port 5432 failed: SSL error: x\nconnection to server at \"h\", port "
       "5432 "
       "failed: FATAL:  database \"d\" does not exist\n",
       Kind::database, "error returned from database: database \"d\" does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.libpq_message);
    auto f = pg::classify_connect_failure(c.libpq_message);
    EXPECT_EQ(f.kind(), c.kind);
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(f.what(), c.description);
  }
}

}  // namespace
