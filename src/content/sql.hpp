#pragma once

#include <libpq-fe.h>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <csignal>
#include <string>

#include "content/failure.hpp"
#include "pg/result.hpp"

// The statements of publish and export, run on a blocking libpq connection, and their failures in the
// owner's words.
namespace content {

// The owner's interruption for as long as a publish runs (set from a signal handler): no statement starts
// after it. Only one publish runs on a thread at a time.
class StopWhen {
 public:
  explicit StopWhen(const volatile std::sig_atomic_t* flag);
  ~StopWhen();
  StopWhen(const StopWhen&) = delete;
  StopWhen& operator=(const StopWhen&) = delete;
};

// Throws Failure("interrupted") once the owner has asked to stop.
void stop_if_asked();

// The server's message for a failed statement (or libpq's, without a result), with its detail, and what to
// do where the role may not write; `where` comes first when given.
Failure failure(PGconn* db, const PGresult* r, const std::string& where = {});

pg::Result exec(PGconn* db, const std::string& sql, ExecStatusType expected = PGRES_COMMAND_OK,
                const std::string& where = {});

// A whole table's rows, in `order`.
pg::Result select(PGconn* db, const std::string& columns, const std::string& table, const std::string& order);

// A described struct's members are its table's columns, in the same order.
template <class Fields>
using Members = boost::describe::describe_members<Fields, boost::describe::mod_public>;

template <class Fields>
std::string column_list() {
  std::string list;
  boost::mp11::mp_for_each<Members<Fields>>([&](auto d) {
    if (!list.empty()) list += ", ";
    list += d.name;
  });
  return list;
}

}  // namespace content
