#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>

#include "content/failure.hpp"
#include "pg/settings.hpp"

namespace content {

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// Connects to `url`, read with the service's grammar, the PG* defaults and the password file. Throws Failure.
Connection connect(const std::string& url);
Connection connect(const pg::Settings& settings);

// Connects as the service does: DATABASE_URL from the environment, or else from the environment file.
Connection connect_from_environment();

}  // namespace content
