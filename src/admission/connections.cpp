#include "admission/connections.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <vector>

#include "metrics/metrics.hpp"

namespace admission {

namespace asio = boost::asio;

namespace {
// Descriptors kept for what else the process opens (database connections, files).
constexpr std::size_t k_spare_descriptors = 64;
constexpr auto k_room_interval = std::chrono::milliseconds(10);
constexpr auto k_report_interval = std::chrono::seconds(10);
}  // namespace

struct Connections::Entry {
  Entry(std::uint32_t c, asio::any_io_executor e) : client(c), executor(std::move(e)) {}
  const std::uint32_t client;
  const asio::any_io_executor executor;
  std::atomic<Clock::rep> idle_since{0};  // 0: at work
  std::atomic<bool> closing{false};
  std::size_t memory = 0;       // under the registry's mutex
  std::function<void()> close;  // on the executor only
  bool alive = true;            // on the executor only
};

Connections& Connections::process() {
  static Connections all([] {
    rlimit limit{};
    std::size_t n = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) n = limit.rlim_cur;
    return Limits{.descriptors = n};
  }());
  return all;
}

Connections::Connection::Connection(Connections& all, std::uint32_t client, asio::any_io_executor executor)
    : all_(&all) {
  std::lock_guard lock(all.mutex_);
  auto& mine = all.per_address_[client];
  if (mine.size() >= all.limits_.per_address) {
    if (mine.empty()) all.per_address_.erase(client);
    metrics::count(metrics::Event::connection_refused);
    all.report("an address holds its share of connections: its next ones are closed");
    return;
  }
  entry_ = std::make_shared<Entry>(client, std::move(executor));
  place_ = all.entries_.insert(all.entries_.end(), entry_);
  in_address_ = mine.insert(mine.end(), entry_);
  all.make_room();
}

Connections::Connection::~Connection() {
  if (!entry_) return;
  entry_->alive = false;
  entry_->close = nullptr;
  std::lock_guard lock(all_->mutex_);
  all_->memory_ -= entry_->memory;
  auto it = all_->per_address_.find(entry_->client);
  it->second.erase(in_address_);
  if (it->second.empty()) all_->per_address_.erase(it);
  all_->entries_.erase(place_);
}

void Connections::Connection::on_close(std::function<void()> close) {
  if (entry_) entry_->close = std::move(close);
}

void Connections::Connection::idle(bool at_rest) {
  if (!entry_) return;
  const Clock::rep since = at_rest ? std::max<Clock::rep>(1, Clock::now().time_since_epoch().count()) : 0;
  // Stays the time it came to rest while it stays at rest.
  if (at_rest && entry_->idle_since.load(std::memory_order_relaxed) != 0) return;
  entry_->idle_since.store(since, std::memory_order_relaxed);
}

bool Connections::Connection::hold(std::size_t bytes) {
  // Only this connection's thread writes its own figure.
  if (!entry_ || bytes == entry_->memory) return true;
  std::lock_guard lock(all_->mutex_);
  const std::size_t others = all_->memory_ - entry_->memory;
  if (bytes > entry_->memory && others + bytes > all_->limits_.memory) {
    all_->report("connections hold their limit of memory: a large head is refused");
    all_->make_room();
    return false;
  }
  all_->memory_ = others + bytes;
  entry_->memory = bytes;
  if (all_->memory_ > all_->limits_.memory / 8 * 7) all_->make_room();
  return true;
}

std::uint64_t Connections::next_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::size_t Connections::open() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void Connections::make_room() {
  const std::size_t usable = limits_.descriptors > 2 * k_spare_descriptors
                                 ? limits_.descriptors - k_spare_descriptors
                                 : limits_.descriptors / 2;
  const bool descriptors = entries_.size() >= usable;
  const bool memory = memory_ > limits_.memory / 8 * 7;
  if (!descriptors && !memory) return;
  const auto now = Clock::now();
  if (now - last_room_ < k_room_interval) return;
  last_room_ = now;
  std::vector<std::shared_ptr<Entry>> idle;
  for (const auto& e : entries_) {
    if (e->idle_since.load(std::memory_order_relaxed) != 0 && !e->closing.load(std::memory_order_relaxed))
      idle.push_back(e);
  }
  const std::size_t n = std::min(idle.size(), limits_.room_at_once);
  const auto oldest = idle.begin() + static_cast<std::ptrdiff_t>(n);
  std::partial_sort(idle.begin(), oldest, idle.end(), [](const auto& a, const auto& b) {
    return a->idle_since.load(std::memory_order_relaxed) < b->idle_since.load(std::memory_order_relaxed);
  });
  report(descriptors ? "connections near the descriptor limit: the longest idle are closed"
                     : "connections near their memory limit: the longest idle are closed");
  for (std::size_t i = 0; i < n; ++i) close_later(idle[i], true);
}

void Connections::close_later(const std::shared_ptr<Entry>& chosen, bool only_idle) {
  chosen->closing = true;
  metrics::count(metrics::Event::connection_made_room);
  // The closure keeps the entry: the connection may be gone when it runs, or have gone back to work.
  asio::post(chosen->executor, [chosen, only_idle] {
    chosen->closing = false;
    if (!chosen->alive || !chosen->close) return;
    if (only_idle && chosen->idle_since.load(std::memory_order_relaxed) == 0) return;
    // A copy: closing the connection replaces its closer.
    std::function<void()>(chosen->close)();
  });
}

void Connections::report(const char* what) {
  const auto now = Clock::now();
  if (last_report_ != Clock::time_point{} && now - last_report_ < k_report_interval) return;
  last_report_ = now;
  std::fprintf(stderr, "vitae: %s (%zu open, descriptor limit %zu)\n", what, entries_.size(),
               limits_.descriptors);
}

}  // namespace admission
