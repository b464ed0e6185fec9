#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "content/failure.hpp"
#include "content/site.hpp"
#include "pg/settings.hpp"

namespace content {

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// Connects to `url`, read with the service's grammar, the PG* defaults and the password file. Throws Failure.
Connection connect(const std::string& url);
Connection connect(const pg::Settings& settings);

// Connects as the service does: DATABASE_URL from the environment, or else from the environment file.
Connection connect_from_environment();

// One table's rows after a publish, and how many of them are new and how many of the old ones went
// (a row that changed counts once each way).
struct TableChange {
  std::string table;
  long rows = 0;
  long added = 0;
  long removed = 0;
};

// Replaces the whole content with `site` in one transaction, under an advisory lock that makes publishes
// take turns. `site` must have passed read and check; a row the database refuses fails the whole publish
// with a message naming its entry (`file` and the entry's place in it). With `dry_run` the transaction is
// rolled back. Throws Failure.
std::vector<TableChange> publish(PGconn* db, const Site& site, const std::string& file, bool dry_run);

// The content as one consistent snapshot, every id explicit. Throws Failure.
Site export_site(PGconn* db);

}  // namespace content
