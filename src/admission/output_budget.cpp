/*
 * Tracks the bytes of answers not yet sent, per connection and in total, and sheds stalled
 * connections when the total passes the limit. Accounts adjust both counters as answers are queued
 * and sent; going over the limit, in add or while admit waits, leads to relieve, which picks
 * victims under the mutex and posts their shed callbacks to their own executors.
 */
#include "admission/output_budget.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "admission/overloaded.hpp"
#include "metrics/metrics.hpp"

namespace admission {

namespace {
constexpr std::chrono::milliseconds k_relief_interval{5};
}  // namespace

// Shared by the account and any posted shed, so it can outlive the account. The atomics are read
// by relieve from other threads.
struct OutputBudget::Entry {
  Entry(asio::any_io_executor e, std::function<void()> s) : executor(std::move(e)), shed(std::move(s)) {}
  const asio::any_io_executor executor;
  const std::function<void()> shed;
  std::atomic<std::size_t> unsent{0};
  std::atomic<Clock::rep> since{0};  // last progress, or when the first unsent byte came
  std::atomic<bool> shedding{false};
  bool alive = true;  // on the executor only
};

OutputBudget& OutputBudget::process() {
  static OutputBudget budget(Limits{});
  return budget;
}

asio::awaitable<void> OutputBudget::admit(Clock::time_point deadline) {
  if (!over()) co_return;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  // Shedding frees bytes only once the victim's executor has run it, so the total is looked at
  // again every 20 ms.
  while (over()) {
    if (Clock::now() >= deadline) {
      metrics::count(metrics::Event::output_budget_timeout);
      throw Overloaded("too many answers unread for too long");
    }
    relieve();
    pause.expires_after(k_relief_interval * 4);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

void OutputBudget::relieve() {
  // Every waiter and every answer past the limit calls this: one scan of the connections now and then
  // is enough, since shedding waits for stalls of min_stall anyway.
  const auto now = Clock::now().time_since_epoch().count();
  // Of several threads that find the interval over, the exchange lets one through to scan; the
  // others return.
  auto last = last_relief_.load(std::memory_order_relaxed);
  if (now - last < std::chrono::duration_cast<Clock::duration>(k_relief_interval).count() ||
      !last_relief_.compare_exchange_strong(last, now, std::memory_order_relaxed))
    return;
  std::vector<std::shared_ptr<Entry>> victims;
  {
    std::lock_guard lock(mutex_);
    std::size_t total = unsent_.load(std::memory_order_relaxed);
    // Bytes of connections already chosen count as gone, or each scan would shed more than needed.
    // With 70 MiB unsent and 10 of them being shed, the total is 60, under the limit of 64, and
    // nobody else is picked.
    for (const auto& a : accounts_) {
      if (a->shedding.load(std::memory_order_relaxed)) total -= std::min(total, a->unsent.load());
    }
    const auto stalled_before = (Clock::now() - limits_.min_stall).time_since_epoch().count();
    while (total > limits_.unsent) {
      Entry* oldest = nullptr;
      std::shared_ptr<Entry> pick;
      for (const auto& a : accounts_) {
        if (a->shedding.load(std::memory_order_relaxed) || a->unsent.load(std::memory_order_relaxed) == 0)
          continue;
        const auto since = a->since.load(std::memory_order_relaxed);
        // Took bytes, or got its first unsent ones, too recently to count as stalled. If that
        // holds for all, nothing is shed, even over the limit.
        if (since > stalled_before) continue;
        if (!oldest || since < oldest->since.load(std::memory_order_relaxed)) {
          oldest = a.get();
          pick = a;
        }
      }
      if (!pick) break;
      pick->shedding = true;
      total -= std::min(total, pick->unsent.load());
      victims.push_back(std::move(pick));
    }
  }
  for (auto& victim : victims) {
    metrics::count(metrics::Event::output_shed);
    // Copied out first, since the lambda takes the victim by move.
    auto executor = victim->executor;
    asio::post(executor, [victim = std::move(victim)] {
      // The account may have ended between the choice and this run; both happen on its executor,
      // so a plain bool is enough.
      if (victim->alive) victim->shed();
    });
  }
}

OutputBudget::Account::Account(OutputBudget& budget, asio::any_io_executor executor,
                               std::function<void()> shed)
    : budget_(budget), entry_(std::make_shared<Entry>(std::move(executor), std::move(shed))) {
  std::lock_guard lock(budget_.mutex_);
  place_ = budget_.accounts_.insert(budget_.accounts_.end(), entry_);
}

OutputBudget::Account::~Account() {
  clear();
  entry_->alive = false;
  std::lock_guard lock(budget_.mutex_);
  budget_.accounts_.erase(place_);
}

void OutputBudget::Account::add(std::size_t n) {
  if (n == 0) return;
  // Restarts the stall clock when the account was empty: a connection long idle would otherwise
  // look stalled with its first new answer.
  if (entry_->unsent.fetch_add(n, std::memory_order_relaxed) == 0)
    entry_->since.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  const std::size_t total = budget_.unsent_.fetch_add(n, std::memory_order_relaxed) + n;
  if (total > budget_.limits_.unsent) budget_.relieve();
}

void OutputBudget::Account::taken(std::size_t n, bool progress) {
  // Zero bytes must not pass for progress, which would reset the stall clock.
  if (n == 0) return;
  entry_->unsent.fetch_sub(n, std::memory_order_relaxed);
  budget_.unsent_.fetch_sub(n, std::memory_order_relaxed);
  if (progress) entry_->since.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

// Passes no progress, so dropping answers leaves the stall clock alone.
void OutputBudget::Account::clear() {
  taken(entry_->unsent.load(std::memory_order_relaxed), false);
}

std::size_t OutputBudget::Account::unsent() const {
  return entry_->unsent.load(std::memory_order_relaxed);
}

}  // namespace admission
