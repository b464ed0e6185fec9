#pragma once

#include <libpq-fe.h>

#include "content/failure.hpp"
#include "content/site.hpp"

namespace content {

// The content as one consistent snapshot, every id explicit. Throws Failure.
Site export_site(PGconn* db);

}  // namespace content
