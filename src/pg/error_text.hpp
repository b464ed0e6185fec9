#pragma once

#include <libpq-fe.h>

#include <string>
#include <string_view>

// What PostgreSQL and libpq say about a failure, as the service and the owner's tool both read it; each
// words its own message from these.
namespace pg {

// One field of a failed result's report (PG_DIAG_*): empty when the server sent none, or there is no result.
std::string_view error_field(const PGresult* r, int code);

// libpq's message for the connection's last failure, without its closing newlines.
std::string libpq_message(const PGconn* conn);

// A failed statement as the service's failure report prints it: the SQLSTATE and message, then the detail
// and the hint on lines of their own.
std::string database_error(const PGresult* r);

}  // namespace pg
