#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <string>

#include "pg/pool.hpp"
#include "pg/settings.hpp"
#include "support/database.hpp"
#include "support/run.hpp"

namespace test {

// The content tables with their column types only: no keys, no NOT NULL, no foreign keys, so that a test
// can store what the real schema forbids (duplicate and NULL ids, dangling references).
inline constexpr std::string_view k_loose_schema = R"sql(
CREATE TABLE public.languages (id integer, lang text, icon_alpha text, level text, url_name text);
CREATE TABLE public.info (full_name text, phone_number text, email text, birth_year date, profile_pic text);
CREATE TABLE public.info_text (lang_id integer, title text, softskills text, interests text, description text,
  pdf_url text);
CREATE TABLE public.education (id integer, school text, picture_url text, start_year date, end_year date);
CREATE TABLE public.education_text (education_id integer, lang_id integer, speciality text, school_options text,
  school_location text);
CREATE TABLE public.experience (id integer, enterprise text, picture_url text, start_year date, end_year date);
CREATE TABLE public.experience_text (experience_id integer, lang_id integer, job_position text,
  job_description text, enterprise_location text);
CREATE TABLE public.project (id integer, date_done date, picture_name text, type_project text, github_link text,
  report_link text, archive_link text, app_link text);
CREATE TABLE public.project_text (project_id integer, lang_id integer, title text, description text,
  short_description text);
CREATE TABLE public.categories (id integer, name text, icon text, type_icon text);
CREATE TABLE public.categories_text (category_id integer, lang_id integer, name text);
CREATE TABLE public.skills (id integer, category_id integer, skill text, icon text, type_icon text, color text,
  is_shown boolean);
CREATE TABLE public.project_tags (project_id integer, skills_id integer);
)sql";

// A pool on its own io_context against one test database, and a way to run a handler to its end.
class Harness {
 public:
  explicit Harness(const TestDatabase& db) : pool_(io_.get_executor(), pg::parse_settings(db.url())) {}

  using Plain = boost::asio::awaitable<std::string> (*)(pg::Pool&);
  using ById = boost::asio::awaitable<std::string> (*)(std::int32_t, pg::Pool&);
  using ByName = boost::asio::awaitable<std::string> (*)(std::string, pg::Pool&);

  std::string call(Plain handler) { return run(io_, handler(pool_)); }
  std::string call(ById handler, std::int32_t id) { return run(io_, handler(id, pool_)); }
  std::string call(ByName handler, std::string name) { return run(io_, handler(std::move(name), pool_)); }

  // Statements run by this pool so far.
  std::size_t statements() const { return pool_.stats().statements; }

 private:
  boost::asio::io_context io_;
  pg::Pool pool_;
};

}  // namespace test
