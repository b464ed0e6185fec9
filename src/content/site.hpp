#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "content/day.hpp"

// The whole content of a site, as the site file holds it: one entry per base row, its texts keyed by the
// language's url_name, tags by the skill's key or name. The members of each *Fields struct are the keys of
// the file and the columns of its table, in the order the file writes them; a required member is a plain
// string.
namespace content {

// Where something stood in the site file, 1-based; line 0 when it came from elsewhere.
struct Mark {
  int line = 0;
  int column = 0;
};

using Text = std::optional<std::string>;
using When = std::optional<Day>;

struct LanguageFields {
  std::string url_name;
  std::string lang;
  std::string icon_alpha;
  std::string level;

  friend bool operator==(const LanguageFields&, const LanguageFields&) = default;
};
BOOST_DESCRIBE_STRUCT(LanguageFields, (), (url_name, lang, icon_alpha, level))

struct InfoFields {
  Text full_name;
  Text phone_number;
  Text email;
  When birth_year;
  Text profile_pic;

  friend bool operator==(const InfoFields&, const InfoFields&) = default;
};
BOOST_DESCRIBE_STRUCT(InfoFields, (), (full_name, phone_number, email, birth_year, profile_pic))

struct InfoTexts {
  Text title;
  Text softskills;
  Text interests;
  Text description;
  Text pdf_url;

  friend bool operator==(const InfoTexts&, const InfoTexts&) = default;
};
BOOST_DESCRIBE_STRUCT(InfoTexts, (), (title, softskills, interests, description, pdf_url))

struct EducationFields {
  Text school;
  Text picture_url;
  When start_year;
  When end_year;

  friend bool operator==(const EducationFields&, const EducationFields&) = default;
};
BOOST_DESCRIBE_STRUCT(EducationFields, (), (school, picture_url, start_year, end_year))

struct EducationTexts {
  Text speciality;
  Text school_options;
  Text school_location;

  friend bool operator==(const EducationTexts&, const EducationTexts&) = default;
};
BOOST_DESCRIBE_STRUCT(EducationTexts, (), (speciality, school_options, school_location))

struct ExperienceFields {
  Text enterprise;
  Text picture_url;
  When start_year;
  When end_year;

  friend bool operator==(const ExperienceFields&, const ExperienceFields&) = default;
};
BOOST_DESCRIBE_STRUCT(ExperienceFields, (), (enterprise, picture_url, start_year, end_year))

struct ExperienceTexts {
  Text job_position;
  Text job_description;
  Text enterprise_location;

  friend bool operator==(const ExperienceTexts&, const ExperienceTexts&) = default;
};
BOOST_DESCRIBE_STRUCT(ExperienceTexts, (), (job_position, job_description, enterprise_location))

struct ProjectFields {
  When date_done;
  Text picture_name;
  Text type_project;
  Text github_link;
  Text report_link;
  Text archive_link;
  Text app_link;

  friend bool operator==(const ProjectFields&, const ProjectFields&) = default;
};
BOOST_DESCRIBE_STRUCT(ProjectFields, (),
                      (date_done, picture_name, type_project, github_link, report_link, archive_link,
                       app_link))

struct ProjectTexts {
  Text title;
  Text description;
  Text short_description;

  friend bool operator==(const ProjectTexts&, const ProjectTexts&) = default;
};
BOOST_DESCRIBE_STRUCT(ProjectTexts, (), (title, description, short_description))

struct CategoryFields {
  std::string name;
  Text icon;
  Text type_icon;

  friend bool operator==(const CategoryFields&, const CategoryFields&) = default;
};
BOOST_DESCRIBE_STRUCT(CategoryFields, (), (name, icon, type_icon))

struct CategoryTexts {
  Text name;

  friend bool operator==(const CategoryTexts&, const CategoryTexts&) = default;
};
BOOST_DESCRIBE_STRUCT(CategoryTexts, (), (name))

struct SkillFields {
  Text skill;
  Text icon;
  Text type_icon;
  Text color;
  // The column's default: a skill is shown unless the file says otherwise (null is kept as null).
  std::optional<bool> is_shown = true;

  friend bool operator==(const SkillFields&, const SkillFields&) = default;
};
BOOST_DESCRIBE_STRUCT(SkillFields, (), (skill, icon, type_icon, color, is_shown))

// One language's texts of an entry.
template <class Fields>
struct Texts {
  std::string url_name;
  Fields fields;
  Mark at;
};

template <class Fields, class TextFields>
struct Entry {
  std::int32_t id = 0;
  Fields fields;
  std::vector<Texts<TextFields>> texts;
  Mark at;
  Mark id_at;
  bool id_given = false;  // written in the file; otherwise publish chooses the id
};

struct Language {
  std::int32_t id = 0;
  LanguageFields fields;
  Mark at;
  Mark id_at;
  bool id_given = false;  // written in the file; otherwise publish chooses the id
};

struct Skill {
  std::int32_t id = 0;
  SkillFields fields;
  Mark at;
  Mark id_at;
  bool id_given = false;  // written in the file; otherwise publish chooses the id
  // What tags call it, when not by its name: a name of the file's own that stays when the skill is
  // renamed. The database holds no such column: tags are rows by id there, and an export names them by name.
  Text key{};
  Mark key_at{};
};

// What tags call a skill: its key, or else its name.
inline const Text& tag_name(const Skill& s) {
  return s.key ? s.key : s.fields.skill;
}

struct Tag {
  std::string skill;  // the skill's tag_name()
  Mark at;
};

using Profile = Entry<InfoFields, InfoTexts>;
using Education = Entry<EducationFields, EducationTexts>;
using Experience = Entry<ExperienceFields, ExperienceTexts>;

struct Project : Entry<ProjectFields, ProjectTexts> {
  std::vector<Tag> tags;
};

struct Category : Entry<CategoryFields, CategoryTexts> {
  std::vector<Skill> skills;
};

struct Site {
  std::vector<Language> languages;  // in id order
  std::optional<Profile> profile;
  std::vector<Education> education;
  std::vector<Experience> experience;
  std::vector<Project> projects;
  std::vector<Category> categories;
  std::vector<Skill> skills;  // those in no category
};

}  // namespace content
