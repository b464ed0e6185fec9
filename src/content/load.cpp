/*
 * Turns a site into rows for its database tables, one Copy per table. Ids of languages and skills
 * are first collected into two maps, because texts and tags refer to them by name while the rows
 * need numbers. The Copies are then filled and appended parents first, so that a row comes after
 * those it refers to. The table list at the end states the same order along with each table's key,
 * and the two must be changed together.
 */
#include "content/load.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "content/problem.hpp"
#include "content/sections.hpp"

namespace content {

namespace {

class Loader {
 public:
  explicit Loader(const Site& site) {
    for (const Language& l : site.languages) language_ids_[l.fields.url_name] = l.id;
    // emplace keeps the first id where two skills share a tag name, so one in a category wins over
    // one in site.skills. A skill without a tag name gets no entry.
    for (const Category& c : site.categories)
      for (const Skill& s : c.skills)
        if (tag_name(s)) skill_ids_.emplace(*tag_name(s), s.id);
    for (const Skill& s : site.skills)
      if (tag_name(s)) skill_ids_.emplace(*tag_name(s), s.id);
  }

  std::vector<Copy> copies(const Site& site) {
    std::vector<Copy> out;
    // The column list fixes the order of the values: each row must put its id first and then the
    // fields, as named here.
    Copy languages("languages", "id, " + column_list<LanguageFields>());
    for (std::size_t i = 0; i < site.languages.size(); ++i) {
      const Language& l = site.languages[i];
      languages.row(l.at, element("languages", i));
      languages.put(l.id);
      languages.put_fields(l.fields);
    }
    out.push_back(std::move(languages));

    Copy info("info", column_list<InfoFields>());
    Copy info_text("info_text", "lang_id, " + column_list<InfoTexts>());
    // Without a profile both Copies are still appended, with no rows, so the tables keep their
    // places in the order.
    if (site.profile) {
      info.row(site.profile->at, "profile");
      info.put_fields(site.profile->fields);
      texts(info_text, site.profile->texts, "profile", std::nullopt);
    }
    out.push_back(std::move(info));
    out.push_back(std::move(info_text));
    for_each_entry_section(
        site, [&](const auto& list, const EntrySection& section) { entries(out, section, list); });

    // In id order, as the file lists them by category: the service's queries that do not order their rows
    // meet skills in the order they were stored, and an export lists them by id.
    struct Placed {
      const Skill* skill;
      std::optional<std::int32_t> category;
      std::string path;
    };
    // Pointers into the site avoid copying skills. Each path is built before the sort, so it still
    // tells where the skill stands in the site.
    std::vector<Placed> placed;
    for (std::size_t c = 0; c < site.categories.size(); ++c)
      for (std::size_t i = 0; i < site.categories[c].skills.size(); ++i)
        placed.push_back({&site.categories[c].skills[i], site.categories[c].id,
                          element(element("categories", c) + ".skills", i)});
    for (std::size_t i = 0; i < site.skills.size(); ++i)
      placed.push_back({&site.skills[i], std::nullopt, element("skills", i)});
    // Skills with ids 7 and 2 in a category and 5 outside come out as 2, 5, 7. Equal ids would
    // keep the order in which they were gathered.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.skill->id < b.skill->id; });
    Copy skills("skills", "id, category_id, " + column_list<SkillFields>());
    for (Placed& p : placed) {
      skills.row(p.skill->at, std::move(p.path));
      skills.put(p.skill->id);
      skills.put(p.category);
      skills.put_fields(p.skill->fields);
    }
    out.push_back(std::move(skills));

    Copy tags("project_tags", "project_id, skills_id");
    for (std::size_t p = 0; p < site.projects.size(); ++p) {
      const Project& project = site.projects[p];
      for (std::size_t t = 0; t < project.tags.size(); ++t) {
        tags.row(project.tags[t].at, element(element("projects", p) + ".tags", t));
        tags.put(project.id);
        // at() throws std::out_of_range for a name the constructor did not collect, so tags must
        // already be known to match.
        tags.put(skill_ids_.at(project.tags[t].skill));
      }
    }
    out.push_back(std::move(tags));
    return out;
  }

 private:
  // One pass fills both the entry rows and their texts. The decltype on texts.front() is never
  // evaluated, so an entry without texts does no harm.
  template <class E>
  void entries(std::vector<Copy>& out, const EntrySection& section, const std::vector<E>& list) {
    using Fields = decltype(E::fields);
    using TextFields = decltype(E::texts.front().fields);
    Copy rows(std::string(section.table), "id, " + column_list<Fields>());
    Copy texts_copy(std::string(section.texts_table),
                    std::string(section.parent_column) + ", lang_id, " + column_list<TextFields>());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const E& e = list[i];
      const std::string path = element(section.path, i);
      rows.row(e.at, path);
      rows.put(e.id);
      rows.put_fields(e.fields);
      texts(texts_copy, e.texts, path, e.id);
    }
    out.push_back(std::move(rows));
    out.push_back(std::move(texts_copy));
  }

  template <class T>
  void texts(Copy& copy, const std::vector<T>& texts, const std::string& path,
             std::optional<std::int32_t> parent) {
    for (const T& t : texts) {
      copy.row(t.at, path + ".texts." + t.url_name);
      // The profile's texts pass no parent, as info_text has no such column; for others the parent
      // id must precede lang_id.
      if (parent) copy.put(*parent);
      copy.put(language_ids_.at(t.url_name));
      copy.put_fields(t.fields);
    }
  }

  std::map<std::string, std::int32_t> language_ids_;
  std::map<std::string, std::int32_t> skill_ids_;
};

}  // namespace

std::span<const Table> load_tables() {
  // Static storage keeps the returned span valid after the call.
  static const Table tables[] = {
      {"languages", {"id"}},
      {"info", {}},
      {"info_text", {"lang_id"}},
      {"education", {"id"}},
      {"education_text", {"education_id", "lang_id"}},
      {"experience", {"id"}},
      {"experience_text", {"experience_id", "lang_id"}},
      {"project", {"id"}},
      {"project_text", {"project_id", "lang_id"}},
      {"categories", {"id"}},
      {"categories_text", {"category_id", "lang_id"}},
      {"skills", {"id"}},
      {"project_tags", {"project_id", "skills_id"}},
  };
  return tables;
}

std::vector<Copy> copies_of(const Site& site) {
  return Loader(site).copies(site);
}

}  // namespace content
