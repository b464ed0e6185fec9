#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "content/site.hpp"

namespace content {

struct ResumeOut {
  std::string text;                // the JSON Resume document, ending in a line end
  std::vector<std::string> notes;  // for the owner: what the document shows otherwise than the page
};

// The site in one of its languages (a url_name it declares) as a JSON Resume document (schema 1.0.0), the
// inverse of from_jsonresume: each JSON Resume field holds what from-jsonresume reads into the site from
// it, and each entry's "vitae" member what those fields would not give back as it is (see
// jsonresume_extension.hpp), so that from_jsonresume of every language's document gives this site again.
// Entries without texts in the language are written too, so that the documents of all languages stand side
// by side, with "texts": false. Throws Failure for a language the site does not declare.
ResumeOut to_jsonresume(const Site& site, std::string_view url_name);

}  // namespace content
