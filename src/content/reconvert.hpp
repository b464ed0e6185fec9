#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "content/problem.hpp"
#include "content/site.hpp"

namespace content {

struct ReconvertOptions {
  // Leave out what the JSON Resume files no longer hold, but for what the rest still uses (a language with
  // texts, a skill a tag names).
  bool prune = false;
};

// An entry of the result that the current site file did not have, at its path in the result.
struct Added {
  std::string path;
  std::int32_t id = 0;
  std::string name;
};

// A value of the current site file that the JSON Resume files' replaced: its path in the result, where its
// entry stood in the current file, and what it was there as YAML writes it ("null" for none), or empty for a
// value too long to show on one line.
struct Replaced {
  std::string path;
  Mark at;
  std::string was;
};

// An entry of the current site file that no converted one matched, where it stood in that file.
struct Gone {
  Mark at;
  std::string path;
  std::int32_t id = 0;
  std::string name;
  bool kept = true;
  std::string still_used;  // why --prune kept it; empty otherwise
};

struct Reconversion {
  Site site;
  std::vector<Added> added;
  std::vector<Replaced> replaced;
  std::vector<Gone> gone;
};

// The entries of `current` without an id: a re-conversion keeps each entry's id, so it needs every one
// written.
std::vector<Problem> without_ids(const Site& current);

// The converted site (from_jsonresume) laid over the current one, entry by entry as matched by content
// (docs/site-file.md has the rules): a matched entry keeps its id, its tags and every value the converted
// one does not set (null, a placeholder, or what the converter only guesses: a language's url_name and
// flag, a category's own name), and takes the others; a converted entry that matches none is new, with an
// id above every one of its table in `current`; an entry of `current` that matches none stays where it
// stood, unless pruned. The converted site's ids are positions and count for nothing.
Reconversion reconvert(const Site& current, const Site& converted, const ReconvertOptions& options = {});

}  // namespace content
