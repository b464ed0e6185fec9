/*
 * Reads the site's content from PostgreSQL into a Site. The queries run inside one read-only
 * transaction, and their order matters: languages come first because the texts read later carry a
 * lang_id that is turned into a url_name through url_names_. The entry sections follow, then the
 * skills, which are put into the categories just read, and last the project tags, which need both
 * the projects and the skills.
 */
#include "content/export.hpp"

#include <map>
#include <string>

#include "content/published.hpp"
#include "content/sections.hpp"
#include "content/sql.hpp"

namespace content {

namespace {

using pg::Result;

class Exporter {
 public:
  explicit Exporter(PGconn* db) : db_(db) {}

  Site run() {
    Site site;
    {
      const Result r = select(db_, "id, " + column_list<LanguageFields>(), "languages", "id");
      for (int i = 0; i < r.rows(); ++i) {
        Language& l = site.languages.emplace_back();
        l.id = read_int(r, i, 0);
        l.id_given = true;
        read_fields(r, i, 1, l.fields);
        url_names_[l.id] = l.fields.url_name;
      }
    }
    {
      Profile profile;
      const Result r = select(db_, column_list<InfoFields>(), "info", "1");
      if (r.rows() > 0) read_fields(r, 0, 0, profile.fields);
      const Result t = select(db_, "lang_id, " + column_list<InfoTexts>(), "info_text", "lang_id");
      for (int i = 0; i < t.rows(); ++i) {
        auto& text = profile.texts.emplace_back();
        // at() throws for a text whose lang_id has no row in languages, so none is filed under an
        // empty url_name.
        text.url_name = url_names_.at(read_int(t, i, 0));
        read_fields(t, i, 1, text.fields);
      }
      if (r.rows() > 0 || !profile.texts.empty()) site.profile = std::move(profile);
    }
    for_each_entry_section(
        site, [&](auto& list, const EntrySection& section) { read_entries(db_, list, section, url_names_); });

    std::map<std::int32_t, std::size_t> category_at;
    for (std::size_t i = 0; i < site.categories.size(); ++i) category_at[site.categories[i].id] = i;
    std::map<std::int32_t, const Skill*> skills;
    {
      const Result r = select(db_, "id, category_id, " + column_list<SkillFields>(), "skills", "id");
      for (int i = 0; i < r.rows(); ++i) {
        Skill s;
        s.id = read_int(r, i, 0);
        s.id_given = true;
        read_fields(r, i, 2, s.fields);
        // A null category_id means a skill of no category, kept in the site's own list.
        auto& list =
            r.is_null(i, 1) ? site.skills : site.categories[category_at.at(read_int(r, i, 1))].skills;
        list.push_back(std::move(s));
      }
      // The pointers are taken once every skill is in its list, since a push_back could move the
      // skills and leave earlier pointers dangling.
      for (const Category& c : site.categories)
        for (const Skill& s : c.skills) skills[s.id] = &s;
      for (const Skill& s : site.skills) skills[s.id] = &s;
    }
    {
      // In the order they were stored, which is the order the service's unordered queries meet them in.
      const Result r = select(db_, "project_id, skills_id", "project_tags", "project_id, ctid");
      std::map<std::int32_t, std::size_t> project_at;
      for (std::size_t i = 0; i < site.projects.size(); ++i) project_at[site.projects[i].id] = i;
      for (int i = 0; i < r.rows(); ++i) {
        const std::int32_t project = read_int(r, i, 0), skill = read_int(r, i, 1);
        const Skill& s = *skills.at(skill);
        if (!s.fields.skill)
          throw Failure("skill " + std::to_string(skill) + " tags project " + std::to_string(project) +
                        " but has no name, and the site file names the skills a project is tagged with");
        site.projects[project_at.at(project)].tags.push_back({*s.fields.skill, {}});
      }
    }
    return site;
  }

 private:
  PGconn* db_;
  std::map<std::int32_t, std::string> url_names_;
};

}  // namespace

Site export_site(PGconn* db) {
  // Repeatable read gives the queries one snapshot, so an id read from one table still matches the
  // rows read later from another, whatever is written meanwhile.
  exec(db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  Site site = Exporter(db).run();
  exec(db, "COMMIT");
  return site;
}

}  // namespace content
