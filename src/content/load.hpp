#pragma once

#include <span>
#include <vector>

#include "content/copy.hpp"
#include "content/site.hpp"

namespace content {

// One of the site's tables, with its key, by which a row is the same row with other values (the profile's
// single row has none).
struct Table {
  const char* name;
  std::vector<const char*> key;
};

// Parents before children: the order of loading; deleting goes the other way.
std::span<const Table> load_tables();

// The site's rows for each of its tables, parents before children, in the order of `load_tables()`. Every
// entry has its id, and every text and tag names a language and a skill of the site.
std::vector<Copy> copies_of(const Site& site);

}  // namespace content
