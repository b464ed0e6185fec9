#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/polling.hpp"

namespace pg {

// The statements prepared on one connection, by their SQL, each under a name of its own. When the cache
// is full, the one used least recently makes room: the caller deallocates it on the connection in the
// same write as the statement that takes its place. Knows nothing of the protocol.
class StatementCache {
 public:
  struct Prepared {
    std::string name;
    std::uint64_t last_use = 0;
    // How long its answers took on this connection: how long its thread polls for the next one.
    runtime::LatencyEstimate latency{};
  };

  // The statement prepared for `sql`, or null.
  Prepared* find(std::string_view sql);
  // Makes room for one more under `capacity` (at least 1): the name of the statement taken out to that
  // end, to deallocate, or empty when there was room.
  std::string make_room(std::size_t capacity);
  // A name no statement of this connection has had.
  std::string new_name() { return "s" + std::to_string(++names_); }
  // `sql` prepared under `name`, as its latest use.
  void add(std::string_view sql, std::string name);
  // `p` run once more, its answer in after `took`.
  void used(Prepared& p, runtime::Clock::duration took);

  std::size_t size() const { return prepared_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Prepared, Hash, std::equal_to<>> prepared_;
  std::uint64_t uses_ = 0;
  std::uint64_t names_ = 0;
};

}  // namespace pg
