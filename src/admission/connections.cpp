#include "admission/connections.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <vector>

#include "metrics/metrics.hpp"
#include "sys/report.hpp"

namespace admission {

namespace asio = boost::asio;

namespace {
// Descriptors kept for what else the process opens (database connections, files).
constexpr std::size_t k_spare_descriptors = 64;
constexpr auto k_room_interval = std::chrono::milliseconds(10);
constexpr auto k_report_interval = std::chrono::seconds(10);
// A connection that has sent nothing yet is not taken for its address's newcomer until then: an honest
// client sends its request at once.
constexpr auto k_silent_grace = std::chrono::seconds(1);
// Nor one that has just come to rest or just had bytes, while a settled one can go: a request read whole
// becomes served at once, and one chosen in that instant would be spared and its newcomer kept over the
// share. When none is settled (a burst from one address keeps every place fresh), a just active one
// goes rather than the newcomer, but never one whose request is due.
constexpr auto k_settled = std::chrono::milliseconds(100);
// How many of an address's connections a newcomer looks at for one to replace: those passed over go
// to the back, so that the next newcomer looks at others.
constexpr std::size_t k_replace_scan = 64;
}  // namespace

struct Connections::Entry {
  Entry(std::uint32_t c, asio::any_io_executor e) : client(c), executor(std::move(e)) {}
  const std::uint32_t client;
  const asio::any_io_executor executor;
  std::atomic<Clock::rep> idle_since{0};  // 0: at work
  std::atomic<bool> closing{false};
  std::atomic<bool> serving{false};
  std::atomic<bool> heard{false};         // a byte has come from the client
  std::atomic<bool> request_due{false};   // its preface is in, its first request not yet
  std::atomic<Clock::rep> busy_since{0};  // when bytes last came to it at rest
  const Clock::time_point opened = Clock::now();
  std::size_t memory = 0;       // under the registry's mutex
  std::function<void()> close;  // on the executor only
  bool alive = true;            // on the executor only
};

namespace {
std::atomic<std::size_t> g_reserved{0};
}  // namespace

void Connections::reserve_descriptors(std::size_t n) {
  g_reserved.store(n, std::memory_order_relaxed);
}

Connections& Connections::process() {
  static Connections all([] {
    rlimit limit{};
    std::size_t n = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) n = limit.rlim_cur;
    // However small the limit, a few clients still get in.
    const std::size_t reserved = g_reserved.load(std::memory_order_relaxed);
    return Limits{.descriptors = std::max<std::size_t>(n > reserved ? n - reserved : 0, 4)};
  }());
  return all;
}

Connections::Connection::Connection(Connections& all, std::uint32_t client, asio::any_io_executor executor)
    : all_(&all) {
  // Every worker takes the registry's lock for each connection it opens and closes: what can be made
  // before it (the entry and its two list nodes) or done after it (closing another) is.
  auto entry = std::make_shared<Entry>(client, std::move(executor));
  std::list<std::shared_ptr<Entry>> listed{entry}, in_address{entry};
  std::shared_ptr<Entry> replaced;
  {
    std::lock_guard lock(all.mutex_);
    auto& mine = all.per_address_[client];
    if (mine.size() >= all.limits_.per_address) {
      replaced = replaceable(mine);
      if (!replaced) {
        if (mine.empty()) all.per_address_.erase(client);
        metrics::count(metrics::Event::connection_refused);
        all.report("an address holds its share of connections, all serving: its next ones are closed");
        return;
      }
      // Chosen under the lock, so that no other newcomer chooses it too.
      replaced->closing = true;
      all.report("an address holds its share of connections: its oldest not serving are closed for new ones");
    }
    entry_ = std::move(entry);
    place_ = listed.begin();
    in_address_ = in_address.begin();
    all.entries_.splice(all.entries_.end(), listed);
    all.held_.store(all.entries_.size(), std::memory_order_relaxed);
    mine.splice(mine.end(), in_address);
    all.make_room();
  }
  // The one that goes is closed later, on its own thread: until then the address holds one more.
  if (replaced) all.close_later(replaced, Spare::serving, 3);
}

Connections::Connection::~Connection() {
  if (!entry_) return;
  entry_->alive = false;
  entry_->close = nullptr;
  // The nodes are freed after the lock is let go.
  std::list<std::shared_ptr<Entry>> gone;
  std::lock_guard lock(all_->mutex_);
  all_->memory_ -= entry_->memory;
  auto it = all_->per_address_.find(entry_->client);
  gone.splice(gone.end(), it->second, in_address_);
  if (it->second.empty()) all_->per_address_.erase(it);
  gone.splice(gone.end(), all_->entries_, place_);
  all_->held_.store(all_->entries_.size(), std::memory_order_relaxed);
}

void Connections::Connection::on_close(std::function<void()> close) {
  if (entry_) entry_->close = std::move(close);
}

void Connections::Connection::idle(bool at_rest) {
  if (!entry_) return;
  const Clock::rep now = std::max<Clock::rep>(1, Clock::now().time_since_epoch().count());
  if (!at_rest && (entry_->idle_since.load(std::memory_order_relaxed) != 0 ||
                   !entry_->heard.load(std::memory_order_relaxed))) {
    entry_->busy_since.store(now, std::memory_order_relaxed);
    entry_->heard.store(true, std::memory_order_relaxed);
  }
  const Clock::rep since = at_rest ? now : 0;
  // Stays the time it came to rest while it stays at rest.
  if (!at_rest || entry_->idle_since.load(std::memory_order_relaxed) == 0)
    entry_->idle_since.store(since, std::memory_order_relaxed);
  // Stopping: a connection that has come to rest has answered all it read, and goes.
  if (at_rest && draining() && drained_now(*entry_)) all_->close_later(entry_, Spare::at_work);
}

void Connections::Connection::request_due(bool due) {
  if (entry_) entry_->request_due.store(due, std::memory_order_relaxed);
}

void Connections::Connection::serving(bool now) {
  if (entry_) entry_->serving.store(now, std::memory_order_relaxed);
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

bool Connections::drained_now(const Entry& e) {
  // One just accepted that has sent nothing yet is given a moment: its request is on its way.
  return !e.closing.load(std::memory_order_relaxed) && e.idle_since.load(std::memory_order_relaxed) != 0 &&
         (e.heard.load(std::memory_order_relaxed) || Clock::now() - e.opened >= k_silent_grace);
}

void Connections::drain() {
  draining_ = true;
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_)
    if (drained_now(*e)) close_later(e, Spare::at_work);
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
    // One just accepted has not been read yet, though its client may well have sent its request.
    const bool newcomer = !e->heard.load(std::memory_order_relaxed) && now - e->opened < k_silent_grace;
    if (e->idle_since.load(std::memory_order_relaxed) != 0 && !e->closing.load(std::memory_order_relaxed) &&
        !newcomer)
      idle.push_back(e);
  }
  // A small room is made a little at a time: an eighth of it at once.
  const std::size_t at_once =
      std::min(limits_.room_at_once, std::max<std::size_t>(1, limits_.descriptors / 8));
  const std::size_t n = std::min(idle.size(), at_once);
  const auto oldest = idle.begin() + static_cast<std::ptrdiff_t>(n);
  std::partial_sort(idle.begin(), oldest, idle.end(), [](const auto& a, const auto& b) {
    return a->idle_since.load(std::memory_order_relaxed) < b->idle_since.load(std::memory_order_relaxed);
  });
  report(descriptors ? "connections near the descriptor limit: the longest idle are closed"
                     : "connections near their memory limit: the longest idle are closed");
  for (std::size_t i = 0; i < n; ++i) close_later(idle[i], Spare::at_work);
}

std::shared_ptr<Connections::Entry> Connections::replaceable(std::list<std::shared_ptr<Entry>>& mine) {
  const auto now = Clock::now();
  std::shared_ptr<Entry> just_active;  // the first looked at that could go were none settled
  for (std::size_t looked = 0; looked < k_replace_scan && !mine.empty(); ++looked) {
    auto e = mine.front();
    // To the back, passed over or chosen: a chosen one leaves the list once closed.
    mine.splice(mine.end(), mine, mine.begin());
    if (e->serving.load(std::memory_order_relaxed) || e->closing.load(std::memory_order_relaxed)) continue;
    if (!e->heard.load(std::memory_order_relaxed)) {
      if (now - e->opened >= k_silent_grace) return e;
      continue;
    }
    const Clock::rep rest = e->idle_since.load(std::memory_order_relaxed);
    const Clock::rep since = rest != 0 ? rest : e->busy_since.load(std::memory_order_relaxed);
    if (now - Clock::time_point(Clock::duration(since)) >= k_settled) return e;
    if (!just_active && !e->request_due.load(std::memory_order_relaxed)) just_active = e;
  }
  // One that takes a request before its close is spared (close_later), and another goes for it.
  return just_active;
}

void Connections::close_later(const std::shared_ptr<Entry>& chosen, Spare spare, int retries) {
  chosen->closing = true;
  if (!draining()) metrics::count(metrics::Event::connection_made_room);
  // The closure keeps the entry: the connection may be gone when it runs, or have gone back to work.
  asio::post(chosen->executor, [this, chosen, spare, retries] {
    // Closing stays set on one that goes (or is going already): it stays listed until its session has
    // ended, and must not be chosen again meanwhile.
    if (!chosen->alive || !chosen->close) return;
    if (spare == Spare::at_work && chosen->idle_since.load(std::memory_order_relaxed) == 0) {
      chosen->closing = false;
      return;
    }
    if (spare == Spare::serving && chosen->serving.load(std::memory_order_relaxed)) {
      chosen->closing = false;
      // It took a request meanwhile: another of its address goes in its place, or the address holds
      // one more than its share.
      if (retries == 0) return;
      std::lock_guard lock(mutex_);
      auto mine = per_address_.find(chosen->client);
      if (mine == per_address_.end() || mine->second.size() <= limits_.per_address) return;
      if (auto other = replaceable(mine->second)) close_later(other, spare, retries - 1);
      return;
    }
    // A copy: closing the connection replaces its closer.
    std::function<void()>(chosen->close)();
  });
}

void Connections::report(const char* what) {
  const auto now = Clock::now();
  if (last_report_ != Clock::time_point{} && now - last_report_ < k_report_interval) return;
  last_report_ = now;
  std::string line = what;
  line.append(" (").append(std::to_string(entries_.size())).append(" open, room for ");
  line.append(std::to_string(limits_.descriptors)).append(")");
  sys::report(sys::Severity::warning, what, line);
}

}  // namespace admission
