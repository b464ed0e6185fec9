#pragma once

#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/date.hpp"

// The records that carry query results into JSON. Members are the JSON keys in declaration order; every one
// is nullable, and the tables after the records say which are required and where a query's column order
// differs.
namespace db {

struct LangId {
  std::optional<std::int32_t> id;
};
BOOST_DESCRIBE_STRUCT(LangId, (), (id))

// A skill id that drives the per-skill project query; never written out.
struct Id {
  std::optional<std::int32_t> id;
};
BOOST_DESCRIBE_STRUCT(Id, (), (id))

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
BOOST_DESCRIBE_STRUCT(Info, (),
                      (full_name, phone_number, email, birth_year, profile_pic, title, softskills, interests,
                       description, pdf_url))

struct Education {
  std::optional<std::string> school;
  std::optional<Date> start_year;
  std::optional<Date> end_year;
  std::optional<std::string> picture_url;
  std::optional<std::string> speciality;
  std::optional<std::string> school_options;
  std::optional<std::string> school_location;
};
BOOST_DESCRIBE_STRUCT(Education, (),
                      (school, start_year, end_year, picture_url, speciality, school_options,
                       school_location))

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
BOOST_DESCRIBE_STRUCT(Project, (),
                      (id, date_done, title, description, github_link, picture_name, type_project,
                       report_link, archive_link, app_link, short_description))

// A category that drives the per-category queries; never written out.
struct Categories {
  std::optional<std::int32_t> id;
  std::optional<std::string> name;
};
BOOST_DESCRIBE_STRUCT(Categories, (), (id, name))

struct CategoriesText {
  std::optional<std::string> icon;
  std::optional<std::string> type_icon;
  std::optional<std::string> name;
};
BOOST_DESCRIBE_STRUCT(CategoriesText, (), (icon, type_icon, name))

struct Languages {
  std::optional<std::string> lang;
  std::optional<std::string> icon_alpha;
  std::optional<std::string> level;
  std::optional<std::string> url_name;
};
BOOST_DESCRIBE_STRUCT(Languages, (), (lang, icon_alpha, level, url_name))

struct Skills {
  std::optional<std::int32_t> id;
  std::optional<std::string> skill;
  std::optional<std::string> icon;
  std::optional<std::string> type_icon;
  std::optional<std::string> color;
  std::optional<bool> is_shown;
};
BOOST_DESCRIBE_STRUCT(Skills, (), (id, skill, icon, type_icon, color, is_shown))

struct AllSkills {
  std::optional<std::int32_t> project_id;
  std::optional<std::string> skill;
  std::optional<std::string> icon;
  std::optional<std::string> type_icon;
  std::optional<std::string> color;
  std::optional<bool> is_shown;
};
BOOST_DESCRIBE_STRUCT(AllSkills, (), (project_id, skill, icon, type_icon, color, is_shown))

struct SimpleProject {
  std::optional<std::int32_t> project_id;
  std::optional<std::string> title;
};
BOOST_DESCRIBE_STRUCT(SimpleProject, (), (project_id, title))

// The /hard_skills document: the languages, then one skill array per category (a two-element array).
using HardSkills = std::pair<std::vector<Languages>, std::vector<std::vector<Skills>>>;

// The record's name in failure reports.
// clang-format off
template <class R>
inline constexpr std::string_view record_name = "db::?";
template <> inline constexpr std::string_view record_name<LangId> = "db::LangId";
template <> inline constexpr std::string_view record_name<Id> = "db::Id";
template <> inline constexpr std::string_view record_name<Info> = "db::Info";
template <> inline constexpr std::string_view record_name<Education> = "db::Education";
template <> inline constexpr std::string_view record_name<Experience> = "db::Experience";
template <> inline constexpr std::string_view record_name<Project> = "db::Project";
template <> inline constexpr std::string_view record_name<Categories> = "db::Categories";
template <> inline constexpr std::string_view record_name<CategoriesText> = "db::CategoriesText";
template <> inline constexpr std::string_view record_name<Languages> = "db::Languages";
template <> inline constexpr std::string_view record_name<Skills> = "db::Skills";
template <> inline constexpr std::string_view record_name<AllSkills> = "db::AllSkills";
template <> inline constexpr std::string_view record_name<SimpleProject> = "db::SimpleProject";
// clang-format on

// Fields read from NOT NULL columns: a NULL there means the database is not what the queries expect, and the
// mapping fails instead of passing it on as null.
// clang-format off
template <class R>
inline constexpr auto required_fields = std::array<std::string_view, 0>{};
template <> inline constexpr auto required_fields<LangId> = std::to_array<std::string_view>({"id"});
template <> inline constexpr auto required_fields<Id> = std::to_array<std::string_view>({"id"});
template <> inline constexpr auto required_fields<Project> = std::to_array<std::string_view>({"id"});
template <> inline constexpr auto required_fields<Categories> = std::to_array<std::string_view>({"id", "name"});
template <> inline constexpr auto required_fields<Languages> =
    std::to_array<std::string_view>({"lang", "icon_alpha", "level", "url_name"});
template <> inline constexpr auto required_fields<Skills> = std::to_array<std::string_view>({"id"});
template <> inline constexpr auto required_fields<AllSkills> = std::to_array<std::string_view>({"project_id"});
template <> inline constexpr auto required_fields<SimpleProject> = std::to_array<std::string_view>({"project_id"});
// clang-format on

// Where a field's column sits in its query, for the records whose query orders its columns otherwise than the
// fields; every other record reads column i into field i.
struct FieldColumn {
  std::string_view field;
  int column;
};
template <class R>
inline constexpr auto field_columns = std::array<FieldColumn, 0>{};
template <>
inline constexpr auto field_columns<Project> = std::to_array<FieldColumn>({
    {"id", 0},
    {"date_done", 1},
    {"title", 8},
    {"description", 9},
    {"github_link", 4},
    {"picture_name", 2},
    {"type_project", 3},
    {"report_link", 5},
    {"archive_link", 6},
    {"app_link", 7},
    {"short_description", 10},
});

}  // namespace db
