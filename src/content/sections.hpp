#pragma once

#include <string_view>

#include "content/site.hpp"

namespace content {

// A section of entries with texts: each entry a row of its table, and one row per language in its texts
// table. The loading, the export, the matching of ids and publish's counts walk the same four, in the
// order of the site file.
struct EntrySection {
  std::string_view path;           // the site file's key: "projects"
  std::string_view table;          // "project"
  std::string_view texts_table;    // "project_text"
  std::string_view parent_column;  // the column of its texts (and tags) that names the entry: "project_id"
  std::string_view tags_table;     // further rows of an entry, a change to which changes it; or empty
  std::string_view singular;       // as the owner counts them: "project"
  std::string_view plural;         // "projects"
  // What names an entry to the owner: its own column, or else (empty, or null) its first language's text.
  std::string_view name_column;   // "enterprise"; empty for none
  std::string_view title_column;  // "job_position"
};

inline constexpr EntrySection k_entry_sections[] = {
    {"education", "education", "education_text", "education_id", "", "education entry", "education entries",
     "school", "speciality"},
    {"experience", "experience", "experience_text", "experience_id", "", "experience entry",
     "experience entries", "enterprise", "job_position"},
    {"projects", "project", "project_text", "project_id", "project_tags", "project", "projects", "", "title"},
    {"categories", "categories", "categories_text", "category_id", "", "category", "categories", "name",
     "name"},
};

// visit(list, section) for each of k_entry_sections, in the order of the site file. `S` is Site or const
// Site.
template <class S, class Visit>
void for_each_entry_section(S& site, Visit&& visit) {
  visit(site.education, k_entry_sections[0]);
  visit(site.experience, k_entry_sections[1]);
  visit(site.projects, k_entry_sections[2]);
  visit(site.categories, k_entry_sections[3]);
}

}  // namespace content
