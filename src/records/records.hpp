/*
 * Declares plain structs of optionals and registers each at compile time in two steps.
 * BOOST_DESCRIBE_STRUCT lists the members for reflection; VITAE_RECORD then turns the names it is
 * given into flags in record_info, indexed by position in that list, so the two lines must keep
 * this order. The description, not the struct body, is what Fields sees: a member missing from it
 * is not counted in field_count and cannot be named as required.
 */
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/date.hpp"
#include "records/record.hpp"

// The records that carry query results into JSON, each listed here once: its members are the JSON keys in
// declaration order and the names of the columns it is read from, all nullable; its VITAE_RECORD line names
// the fields that are required.
namespace records {

struct LangId {
  // Optional although required: the requirement is a flag in record_info, not part of the type, so
  // code reading the member still handles an optional.
  std::optional<std::int32_t> id;
};
BOOST_DESCRIBE_STRUCT(LangId, (), (id))
VITAE_RECORD(LangId, "id");

// A skill id that drives the per-skill project query; never written out.
struct Id {
  std::optional<std::int32_t> id;
};
// Same shape as LangId, but a type of its own, so its failures are reported as db::Id rather than
// db::LangId.
BOOST_DESCRIBE_STRUCT(Id, (), (id))
VITAE_RECORD(Id, "id");

struct Info {
  std::optional<std::string> full_name;
  std::optional<std::string> phone_number;
  std::optional<std::string> email;
  std::optional<Date> birth_year;
  std::optional<std::string> profile_pic;
  std::optional<std::string> title;
  std::optional<std::string> softskills;
  std::optional<std::string> interests;
  std::optional<std::string> description;
  std::optional<std::string> pdf_url;
};
// With no names after the record in VITAE_RECORD, all ten required flags stay false.
BOOST_DESCRIBE_STRUCT(Info, (),
                      (full_name, phone_number, email, birth_year, profile_pic, title, softskills, interests,
                       description, pdf_url))
VITAE_RECORD(Info);

struct Education {
  std::optional<std::string> school;
  std::optional<Date> start_year;
  std::optional<Date> end_year;
  std::optional<std::string> picture_url;
  std::optional<std::string> speciality;
  std::optional<std::string> school_options;
  std::optional<std::string> school_location;
};
// The order of this list, not of the struct body, sets the order of Fields, so a reordering has to
// be made here too.
BOOST_DESCRIBE_STRUCT(Education, (),
                      (school, start_year, end_year, picture_url, speciality, school_options,
                       school_location))
VITAE_RECORD(Education);

struct Experience {
  std::optional<std::string> enterprise;
  std::optional<Date> start_year;
  std::optional<Date> end_year;
  std::optional<std::string> picture_url;
  std::optional<std::string> job_position;
  std::optional<std::string> job_description;
  std::optional<std::string> enterprise_location;
};
BOOST_DESCRIBE_STRUCT(Experience, (),
                      (enterprise, start_year, end_year, picture_url, job_position, job_description,
                       enterprise_location))
VITAE_RECORD(Experience);

struct Project {
  std::optional<std::int32_t> id;
  std::optional<Date> date_done;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> github_link;
  std::optional<std::string> picture_name;
  std::optional<std::string> type_project;
  std::optional<std::string> report_link;
  std::optional<std::string> archive_link;
  std::optional<std::string> app_link;
  std::optional<std::string> short_description;
};
// "id" is found by name at index 0 of 11, so only required[0] is true; if it moves within this
// list, its flag moves with it.
BOOST_DESCRIBE_STRUCT(Project, (),
                      (id, date_done, title, description, github_link, picture_name, type_project,
                       report_link, archive_link, app_link, short_description))
VITAE_RECORD(Project, "id");

// A category that drives the per-category queries; never written out.
struct Categories {
  std::optional<std::int32_t> id;
  std::optional<std::string> name;
};
BOOST_DESCRIBE_STRUCT(Categories, (), (id, name))
VITAE_RECORD(Categories, "id", "name");

struct CategoriesText {
  std::optional<std::string> icon;
  std::optional<std::string> type_icon;
  // Nullable here though Categories requires a field of the same name: the flags belong to the
  // record, not to the column name.
  std::optional<std::string> name;
};
BOOST_DESCRIBE_STRUCT(CategoriesText, (), (icon, type_icon, name))
VITAE_RECORD(CategoriesText);

struct Languages {
  std::optional<std::string> lang;
  std::optional<std::string> icon_alpha;
  std::optional<std::string> level;
  std::optional<std::string> url_name;
};
// All four flags are set by naming each member; one added later stays nullable until it is named
// as well.
BOOST_DESCRIBE_STRUCT(Languages, (), (lang, icon_alpha, level, url_name))
VITAE_RECORD(Languages, "lang", "icon_alpha", "level", "url_name");

struct Skills {
  std::optional<std::int32_t> id;
  std::optional<std::string> skill;
  std::optional<std::string> icon;
  std::optional<std::string> type_icon;
  std::optional<std::string> color;
  // Three states: an empty optional is distinct from a stored false.
  std::optional<bool> is_shown;
};
BOOST_DESCRIBE_STRUCT(Skills, (), (id, skill, icon, type_icon, color, is_shown))
VITAE_RECORD(Skills, "id");

struct AllSkills {
  std::optional<std::int32_t> project_id;
  std::optional<std::string> skill;
  std::optional<std::string> icon;
  std::optional<std::string> type_icon;
  std::optional<std::string> color;
  std::optional<bool> is_shown;
};
// Only project_id is flagged, giving {true, false, false, false, false, false}.
BOOST_DESCRIBE_STRUCT(AllSkills, (), (project_id, skill, icon, type_icon, color, is_shown))
VITAE_RECORD(AllSkills, "project_id");

struct SimpleProject {
  std::optional<std::int32_t> project_id;
  std::optional<std::string> title;
};
BOOST_DESCRIBE_STRUCT(SimpleProject, (), (project_id, title))
VITAE_RECORD(SimpleProject, "project_id");

}  // namespace records
