#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "pg/pool.hpp"

// The skills catalogue routes: spoken languages and skills by category, category texts, project tags,
// and projects by skill. Each returns the JSON body.
namespace handlers {

boost::asio::awaitable<std::string> hard_skills(pg::Pool& pool);
boost::asio::awaitable<std::string> categories_text(std::int32_t lang_id, pg::Pool& pool);
boost::asio::awaitable<std::string> tags(std::int32_t project_id, pg::Pool& pool);
boost::asio::awaitable<std::string> alltags(pg::Pool& pool);
boost::asio::awaitable<std::string> getproject_skills(std::int32_t lang_id, pg::Pool& pool);

}  // namespace handlers
