#include "content/check.hpp"

#include <map>
#include <set>
#include <string_view>

namespace content {

namespace {

class Checker {
 public:
  explicit Checker(const Site& site) : site_(site) {
    for (const Language& l : site.languages) languages_.insert(l.fields.url_name);
  }

  std::vector<Problem> run() {
    std::map<std::int32_t, std::string> language_ids;
    std::map<std::string, std::string> url_names;
    for (std::size_t i = 0; i < site_.languages.size(); ++i) {
      const Language& l = site_.languages[i];
      const std::string path = element("languages", i);
      if (l.id_given) once(language_ids, l.id, path, l.id_at, path + ".id", "id " + std::to_string(l.id));
      once(url_names, l.fields.url_name, path, l.at, path + ".url_name", "url_name " + l.fields.url_name);
    }
    if (site_.profile) texts(site_.profile->texts, "profile");
    entries(site_.education, "education");
    entries(site_.experience, "experience");
    entries(site_.projects, "projects");
    entries(site_.categories, "categories");

    std::map<std::int32_t, std::string> skill_ids;
    std::map<std::string, std::string> skill_names;
    const auto skills = [&](const std::vector<Skill>& list, const std::string& list_path) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        const Skill& s = list[i];
        const std::string path = element(list_path, i);
        if (s.id_given) once(skill_ids, s.id, path, s.id_at, path + ".id", "skill id " + std::to_string(s.id));
        if (s.fields.skill) once(skill_names, *s.fields.skill, path, s.at, path + ".skill", "skill " + *s.fields.skill);
      }
    };
    for (std::size_t i = 0; i < site_.categories.size(); ++i)
      skills(site_.categories[i].skills, element("categories", i) + ".skills");
    skills(site_.skills, "skills");

    for (std::size_t i = 0; i < site_.projects.size(); ++i) {
      std::set<std::string_view> tagged;
      const auto& tags = site_.projects[i].tags;
      for (std::size_t t = 0; t < tags.size(); ++t) {
        const std::string path = element(element("projects", i) + ".tags", t);
        if (!skill_names.contains(tags[t].skill))
          problems_.push_back({tags[t].at, path, "no skill is named " + tags[t].skill});
        else if (!tagged.insert(tags[t].skill).second)
          problems_.push_back({tags[t].at, path, "tag given twice"});
      }
    }
    return std::move(problems_);
  }

 private:
  // Records the first holder of `key`; a second one is reported.
  template <class Key>
  void once(std::map<Key, std::string>& seen, const Key& key, const std::string& holder, Mark at,
            const std::string& path, const std::string& what) {
    const auto [first, inserted] = seen.emplace(key, holder);
    if (!inserted) problems_.push_back({at, path, what + " is also " + first->second + "'s"});
  }

  template <class E>
  void entries(const std::vector<E>& list, std::string_view name) {
    std::map<std::int32_t, std::string> ids;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string path = element(name, i);
      // Only ids the file gives can clash: publish gives the others ids of their own.
      if (list[i].id_given) once(ids, list[i].id, path, list[i].id_at, path + ".id", "id " + std::to_string(list[i].id));
      texts(list[i].texts, path);
    }
  }

  template <class T>
  void texts(const std::vector<T>& texts, const std::string& path) {
    for (const T& t : texts)
      if (!languages_.contains(t.url_name))
        problems_.push_back({t.at, path + ".texts." + t.url_name, "no language has the url_name " + t.url_name});
  }

  const Site& site_;
  std::set<std::string> languages_;
  std::vector<Problem> problems_;
};

}  // namespace

std::vector<Problem> check(const Site& site) {
  return Checker(site).run();
}

std::string summary(const Site& site) {
  std::size_t skills = site.skills.size(), tags = 0;
  for (const Category& c : site.categories) skills += c.skills.size();
  for (const Project& p : site.projects) tags += p.tags.size();
  const auto n = [](std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
  };
  return n(site.languages.size(), "language", "languages") + ", " + (site.profile ? "a profile" : "no profile") +
         ", " + n(site.education.size(), "education entry", "education entries") + ", " +
         n(site.experience.size(), "experience entry", "experience entries") + ", " +
         n(site.projects.size(), "project", "projects") + ", " + n(site.categories.size(), "category", "categories") +
         ", " + n(skills, "skill", "skills") + ", " + n(tags, "tag", "tags");
}

ReadResult read_and_check(std::string_view text) {
  ReadResult r = read_site(text);
  for (auto& p : check(r.site)) r.problems.push_back(std::move(p));
  return r;
}

}  // namespace content
