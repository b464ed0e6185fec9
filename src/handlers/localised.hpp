#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "pg/pool.hpp"

// The localised content routes: each takes a language (or its URL name) and returns the JSON body.
namespace handlers {

boost::asio::awaitable<std::string> get_lang_id(std::string lang, pg::Pool& pool);
boost::asio::awaitable<std::string> info(std::int32_t lang_id, pg::Pool& pool);
boost::asio::awaitable<std::string> education(std::int32_t lang_id, pg::Pool& pool);
boost::asio::awaitable<std::string> experience(std::int32_t lang_id, pg::Pool& pool);
boost::asio::awaitable<std::string> projects(std::int32_t lang_id, pg::Pool& pool);

}  // namespace handlers
