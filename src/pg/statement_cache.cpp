#include "pg/statement_cache.hpp"

#include <algorithm>

namespace pg {

StatementCache::Prepared* StatementCache::find(std::string_view sql) {
  const auto it = prepared_.find(sql);
  return it == prepared_.end() ? nullptr : &it->second;
}

std::string StatementCache::make_room(std::size_t capacity) {
  if (prepared_.size() < capacity || prepared_.empty()) return {};
  // A linear search: the cache is small, and it runs only when a new statement comes to a full one.
  const auto oldest = std::min_element(prepared_.begin(), prepared_.end(), [](const auto& a, const auto& b) {
    return a.second.last_use < b.second.last_use;
  });
  std::string name = std::move(oldest->second.name);
  prepared_.erase(oldest);
  return name;
}

void StatementCache::add(std::string_view sql, std::string name) {
  prepared_.emplace(std::string(sql), Prepared{std::move(name), ++uses_, {}});
}

void StatementCache::used(Prepared& p, runtime::Clock::duration took) {
  p.last_use = ++uses_;
  p.latency.add(took);
}

}  // namespace pg
