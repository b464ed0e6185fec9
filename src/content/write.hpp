#pragma once

#include <string>
#include <string_view>

#include "content/site.hpp"

namespace content {

struct WriteOptions {
  bool ids = true;          // every entry's id, also where its position would give it
  std::string_view header;  // comment lines to begin with, each ending in "\n"
};

// The site as a site file, in one form for one site: keys in a fixed order, fields that hold their default
// (null, or true for is_shown) left out, texts in the order of the languages, a text quoted whenever YAML
// could read it as anything else.
std::string write_site(const Site& site, const WriteOptions& options = {});

// A scalar as the site file writes it: plain when YAML reads it back as this very text, double-quoted
// otherwise. `in_flow` for a value inside [ ].
std::string yaml_scalar(std::string_view text, bool in_flow = false);

}  // namespace content
