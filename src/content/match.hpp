#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <vector>

#include "content/site.hpp"

namespace content {

// An entry without an id that matched no published one and so got a new id.
struct NewId {
  Mark at;
  std::string path;
  std::int32_t id = 0;
};

// Gives each entry of `site` without an id the id of the published entry it is (the same url_name,
// category name or skill name; for others, the same fields and texts, or failing that one of the two), or
// else an id no published entry of its table and no entry of the file holds. The new ids, where the table
// already had published rows. Throws Failure.
std::vector<NewId> settle_ids(PGconn* db, Site& site);

}  // namespace content
