#pragma once

#include <libpq-fe.h>

#include <csignal>
#include <string>
#include <vector>

#include "content/failure.hpp"
#include "content/match.hpp"
#include "content/site.hpp"

namespace content {

// One table's rows after a publish, and how many were added, changed (the same key, other values) and
// removed, by the table's key.
struct TableChange {
  std::string table;
  long rows = 0;
  long added = 0;
  long changed = 0;
  long removed = 0;
};

// One section of the site as the owner sees it: an entry with its texts (and a project with its tags) is
// one, changed when any of its rows is.
struct SectionChange {
  std::string singular;  // "project"
  std::string plural;    // "projects"
  long before = 0;
  long after = 0;
  long added = 0;
  long changed = 0;
  long removed = 0;
  // The first k_named of each, as `4 "Tide tables"` (id and name; a tag as `"Go" on 4 "Tide tables"`): the
  // added and changed ones in the file's order, the removed ones by id. None for the profile.
  std::vector<std::string> added_names{}, changed_names{}, removed_names{};
};

// How many entries of each kind and change a report names; the rest it counts.
inline constexpr long k_named = 10;

// "1 project", "20 education entries"; the profile is only ever one.
std::string count_of(long n, const SectionChange& s);

struct PublishOptions {
  bool dry_run = false;
  // Without it, a publish that would remove more than half of the site's rows, or every entry of a section
  // that has some, is refused.
  bool allow_removals = false;
  // PostgreSQL durations ("60s", "5min", "0" for none): how long to wait for another publish, and how long
  // any one statement, or the transaction idle between two, may take.
  std::string lock_timeout = "60s";
  std::string timeout = "5min";
  // Set (from a signal handler) when the owner interrupts: no statement starts after it.
  const volatile std::sig_atomic_t* stop = nullptr;
};

struct PublishReport {
  std::vector<SectionChange> sections;  // languages, profile, education, experience, projects, categories,
                                        // skills, tags
  std::vector<TableChange> tables;      // parents before children
  std::vector<NewId> new_ids;           // only where the table already had published rows
  std::string refused;                  // why nothing was published and what to do; empty otherwise
};

// Replaces the whole content with `site` in one transaction, under an advisory lock that makes publishes
// take turns, committed durably whatever the server's default. An entry the file gives no id keeps the id
// of the published entry it is (the same url_name, category name or skill name; for others, the same
// fields and texts), or else gets an id no published entry of its table and no entry of the file holds.
// `site` must have passed read and check; a row the database refuses fails the whole publish with a
// message naming its entry (`file` and the entry's place in it). With `dry_run`, or when refused, the
// transaction is rolled back. Throws Failure.
PublishReport publish(PGconn* db, const Site& site, const std::string& file, const PublishOptions& options);

}  // namespace content
