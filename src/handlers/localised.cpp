/*
 * Answers the localised content routes with one SQL statement each. get_lang_id looks a language
 * up by its URL name; the other four take a numeric language id, bind it as $1 and append the rows
 * to the body as JSON. The coroutines keep only a reference to the pool, which must outlive them.
 */
#include "handlers/localised.hpp"

#include <string_view>

#include "json/rows.hpp"
#include "json/writer.hpp"
#include "records/mapper.hpp"
#include "records/records.hpp"

namespace handlers {

namespace {

constexpr pg::Statement k_lang_id{"SELECT l.id FROM public.languages l WHERE l.url_name = $1"};

// One row always: each column is its own scalar sub-select, so missing rows give NULLs, and a second row
// in info makes the unlimited full_name sub-select (and so the whole statement) fail.
constexpr pg::Statement k_info{
    "SELECT (SELECT full_name FROM public.info) AS full_name, "
    "(SELECT phone_number FROM public.info LIMIT 1) AS phone_number, "
    "(SELECT email FROM public.info LIMIT 1) AS email, "
    "(SELECT birth_year FROM public.info LIMIT 1) AS birth_year, "
    "(SELECT profile_pic FROM public.info LIMIT 1) AS profile_pic, "
    "(SELECT title FROM public.info_text WHERE lang_id = $1 LIMIT 1) AS title, "
    "(SELECT softskills FROM public.info_text WHERE lang_id = $1 LIMIT 1) AS softskills, "
    "(SELECT interests FROM public.info_text WHERE lang_id = $1 LIMIT 1) AS interests, "
    "(SELECT description FROM public.info_text WHERE lang_id = $1 LIMIT 1) AS description, "
    "(SELECT pdf_url FROM public.info_text WHERE lang_id = $1 LIMIT 1) AS pdf_url"};

// The language only picks texts inside the groups: an entry with texts in other languages only is still
// listed, with NULL texts.
constexpr pg::Statement k_education{
    "SELECT e.school, e.start_year, e.end_year, e.picture_url, "
    "MAX(CASE WHEN et.lang_id = $1 THEN et.speciality END) AS speciality, "
    "MAX(CASE WHEN et.lang_id = $1 THEN et.school_options END) AS school_options, "
    "MAX(CASE WHEN et.lang_id = $1 THEN et.school_location END) AS school_location "
    "FROM public.education e INNER JOIN public.education_text et ON e.id = et.education_id "
    "GROUP BY e.school, e.start_year, e.end_year, e.picture_url "
    "ORDER BY e.start_year ASC"};

// MAX skips NULL, which is how one text is picked from a group. With texts "Engineer" in language
// 1 and "Ingénieur" in language 2, $1 = 2 turns the first into NULL and MAX returns the second.
// The inner join leaves out an entry with no text row at all. e.id is not in the grouping, so
// entries equal in all four grouped columns come out as one row.
constexpr pg::Statement k_experience{
    "SELECT e.enterprise, e.start_year, e.end_year, e.picture_url, "
    "MAX(CASE WHEN et.lang_id = $1 THEN et.job_position END) AS job_position, "
    "MAX(CASE WHEN et.lang_id = $1 THEN et.job_description END) AS job_description, "
    "MAX(CASE WHEN et.lang_id = $1 THEN et.enterprise_location END) AS enterprise_location "
    "FROM public.experience e INNER JOIN public.experience_text et ON e.id = et.experience_id "
    "GROUP BY e.enterprise, e.start_year, e.end_year, e.picture_url "
    "ORDER BY e.start_year ASC"};

// Grouping by p.id keeps each project a row of its own, even when two share every other column.
// The latest date_done comes first, and PostgreSQL puts NULL dates ahead of all others in a
// descending sort.
constexpr pg::Statement k_projects{
    "SELECT p.id, p.date_done, p.picture_name, p.type_project, p.github_link, p.report_link, "
    "p.archive_link, p.app_link, "
    "MAX(CASE WHEN pt.lang_id = $1 THEN pt.title END) AS title, "
    "MAX(CASE WHEN pt.lang_id = $1 THEN pt.description END) AS description, "
    "MAX(CASE WHEN pt.lang_id = $1 THEN pt.short_description END) AS short_description "
    "FROM public.project p INNER JOIN public.project_text pt ON p.id = pt.project_id "
    "GROUP BY p.id, p.date_done, p.picture_name, p.type_project, p.github_link, p.report_link, "
    "p.archive_link, p.app_link "
    "ORDER BY p.date_done DESC"};

}  // namespace

// `lang` is taken by value so that the coroutine frame owns the text: the string_view bound to the
// statement stays valid while the fetch is suspended. An unknown name is no error; it answers with
// a default LangId.
boost::asio::awaitable<std::string> get_lang_id(std::string lang, pg::Pool& pool) {
  auto found = co_await pool.fetch<records::LangId>(k_lang_id, std::string_view(lang));
  // Several rows with one name: the first one the database sent wins.
  co_return json::to_json(found.empty() ? records::LangId{} : found.front());
}

// Only the five info_text columns depend on lang_id. A language without texts still gets the name,
// contact details, birth year and picture, with NULL for the rest.
boost::asio::awaitable<std::string> info(std::int32_t lang_id, pg::Pool& pool) {
  std::string out;
  co_await pool.append_json<records::Info>(out, k_info, lang_id);
  co_return out;
}

// Entries run from the earliest start_year; those that start in the same year have no fixed order
// between them.
boost::asio::awaitable<std::string> education(std::int32_t lang_id, pg::Pool& pool) {
  std::string out;
  co_await pool.append_json<records::Education>(out, k_education, lang_id);
  co_return out;
}

boost::asio::awaitable<std::string> experience(std::int32_t lang_id, pg::Pool& pool) {
  std::string out;
  co_await pool.append_json<records::Experience>(out, k_experience, lang_id);
  co_return out;
}

boost::asio::awaitable<std::string> projects(std::int32_t lang_id, pg::Pool& pool) {
  std::string out;
  co_await pool.append_json<records::Project>(out, k_projects, lang_id);
  co_return out;
}

}  // namespace handlers
