/*
 * Opens a database connection from a URL, the environment or settings already parsed; the first
 * two end in the overload that takes settings. Anything unusable on the way is thrown as a
 * Failure.
 */
#include "content/connect.hpp"

#include <cstdlib>

#include "content/failure.hpp"
#include "env/dotenv.hpp"
#include "pg/error_text.hpp"

namespace content {

namespace {

Connection connect_to(const char* url) {
  auto settings =
      pg::settings_from_url(url, {.unset = "DATABASE_URL is not set (in the environment or a .env file)",
                                  .not_utf8 = "DATABASE_URL is not valid UTF-8",
                                  .unusable = "DATABASE_URL: "});
  if (!settings.problem.empty()) throw Failure(settings.problem);
  return connect(settings.settings);
}

}  // namespace

Connection connect_from_environment() {
  // Must come before getenv(), so that a value held only in the environment file is found.
  env::load();
  return connect_to(std::getenv("DATABASE_URL"));
}

Connection connect(const std::string& url) {
  return connect_to(url.c_str());
}

Connection connect(const pg::Settings& settings) {
  const auto parameters = pg::libpq_parameters(settings);
  const auto arrays = parameters.arrays();
  Connection db(PQconnectdbParams(arrays.keywords.data(), arrays.values.data(), 0), &PQfinish);
  // libpq returns null only when out of memory. A failed attempt still yields a handle, which
  // holds the message and is released by `db` during the throw.
  if (!db || PQstatus(db.get()) != CONNECTION_OK) {
    throw Failure(std::string("cannot connect to the database: ")
                      .append(db ? pg::libpq_message(db.get()) : "out of memory"));
  }
  return db;
}

}  // namespace content
