/*
 * Builds the JSON bodies of the skills catalogue from fixed SQL statements run through the pool.
 * Flat lists go from rows to text in one append_json call. Nested ones fetch a list of ids first,
 * then run one statement per id and write the brackets and commas between the results by hand. An
 * exception from any step leaves the coroutine before co_return, so a half-built body never
 * reaches the caller.
 */
#include "handlers/catalogue.hpp"

#include <source_location>
#include <utility>
#include <vector>

#include "json/rows.hpp"
#include "json/writer.hpp"
#include "pg/error.hpp"
#include "records/mapper.hpp"
#include "records/records.hpp"

namespace handlers {

namespace {

constexpr pg::Statement k_languages{
    "SELECT l.lang, l.icon_alpha, l.level, l.url_name FROM public.languages l ORDER BY l.id"};

// Shared by /hard_skills and /categories, whose entries line up by position in this order.
constexpr pg::Statement k_categories{"SELECT c.id, c.name FROM public.categories c ORDER BY c.id"};

constexpr pg::Statement k_skills_of_category{
    "SELECT s.id, s.skill, s.icon, s.type_icon, s.color, s.is_shown FROM public.skills s "
    "WHERE s.category_id = $1 ORDER BY s.id"};

// $1 the category, $2 the language. Scalar sub-selects: always exactly one row, NULL where nothing matches.
constexpr pg::Statement k_category_text{
    "SELECT (SELECT icon FROM public.categories WHERE id = $1 LIMIT 1) AS icon, "
    "(SELECT type_icon FROM public.categories WHERE id = $1 LIMIT 1) AS type_icon, "
    "(SELECT name FROM public.categories_text WHERE category_id = $1 AND lang_id = $2 LIMIT 1) AS name"};

constexpr pg::Statement k_tags_of_project{
    "SELECT s.id, s.skill, s.icon, s.type_icon, s.color, s.is_shown "
    "FROM public.skills s INNER JOIN public.project_tags pt ON s.id = pt.skills_id "
    "WHERE pt.project_id = $1"};

// One row per project_tags entry, so a skill used by two projects comes twice. Sorting by project
// keeps the rows of one project together; their order within it is not fixed.
constexpr pg::Statement k_all_tags{
    "SELECT pt.project_id, s.skill, s.icon, s.type_icon, s.color, s.is_shown "
    "FROM public.skills s INNER JOIN public.project_tags pt ON s.id = pt.skills_id "
    "ORDER BY pt.project_id"};

constexpr pg::Statement k_skill_ids{"SELECT s.id FROM public.skills s ORDER BY s.id"};

// $1 the language, $2 the skill.
constexpr pg::Statement k_projects_of_skill{
    "SELECT pt.project_id, pt.title "
    "FROM public.project_text pt INNER JOIN public.project_tags ptg "
    "ON pt.project_id = ptg.project_id AND pt.lang_id = $1 "
    "WHERE ptg.skills_id = $2 ORDER BY pt.project_id"};

}  // namespace

// The per-row queries below run one after another, each on its own borrowed connection, so a request
// never holds two connections.

boost::asio::awaitable<std::string> hard_skills(pg::Pool& pool) {
  // [languages, [skills of each category]]
  std::string out = "[";
  co_await pool.append_json<records::Languages>(out, k_languages);
  out += ",[";
  auto categories = co_await pool.fetch<records::Categories>(k_categories);
  // The commas are written here because each append_json call adds only its own category's skills.
  // With two categories the body is [L,[S1,S2]]; with none it is [L,[]].
  for (std::size_t i = 0; i < categories.size(); ++i) {
    if (i != 0) out += ',';
    co_await pool.append_json<records::Skills>(out, k_skills_of_category, *categories[i].id);
  }
  out += "]]";
  co_return out;
}

// Gives one entry per category, in k_categories order. A category with no text in this language
// keeps its place with a NULL name, so entry i here still belongs to skill list i of hard_skills.
boost::asio::awaitable<std::string> categories_text(std::int32_t lang_id, pg::Pool& pool) {
  auto categories = co_await pool.fetch<records::Categories>(k_categories);
  std::vector<records::CategoriesText> texts;
  texts.reserve(categories.size());
  for (const auto& category : categories) {
    auto rows = co_await pool.fetch<records::CategoriesText>(k_category_text, *category.id, lang_id);
    // k_category_text has no outer FROM and so yields a row even for an unknown id. The check
    // guards front(), which is undefined on an empty result.
    if (rows.empty()) {
      pg::Error error("the category text query returned no row");
      // failure_policy copies where() into the report, so the report of this error points here.
      error.set_where(std::source_location::current());
      throw error;
    }
    texts.push_back(std::move(rows.front()));
  }
  co_return json::to_json(texts);
}

boost::asio::awaitable<std::string> tags(std::int32_t project_id, pg::Pool& pool) {
  std::string out;
  co_await pool.append_json<records::Skills>(out, k_tags_of_project, project_id);
  co_return out;
}

boost::asio::awaitable<std::string> alltags(pg::Pool& pool) {
  std::string out;
  co_await pool.append_json<records::AllSkills>(out, k_all_tags);
  co_return out;
}

// Gives one list of projects per skill, in skill id order. The skill ids are not written, so a
// reader matches lists to skills by position: ids 3 and 8 give [P3,P8]. The join drops projects
// that have no text in lang_id.
boost::asio::awaitable<std::string> getproject_skills(std::int32_t lang_id, pg::Pool& pool) {
  auto skills = co_await pool.fetch<records::Id>(k_skill_ids);
  std::string out = "[";
  for (std::size_t i = 0; i < skills.size(); ++i) {
    if (i != 0) out += ',';
    co_await pool.append_json<records::SimpleProject>(out, k_projects_of_skill, lang_id, *skills[i].id);
  }
  out += ']';
  co_return out;
}

}  // namespace handlers
