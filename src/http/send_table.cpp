/*
 * Two maps under one mutex tie ids to cancel signals: one holds the registered sends, the other
 * the times of cancels that found no send. An add uses up the remembered cancel of its id, and
 * expired ones are swept only when an add runs or a cancel misses.
 */
#include "http/send_table.hpp"

#include <utility>

namespace zembra::http {

void SendTable::add(const std::string& id, std::shared_ptr<CancelSignal> signal) {
  std::shared_ptr<CancelSignal> older;
  bool cancelled_early = false;
  {
    std::scoped_lock l(mutex_);
    auto now = Clock::now();
    forget_old_cancels(now);
    cancelled_early = early_cancels_.erase(id) > 0;
    // An existing entry is left untouched by try_emplace, so the exchange installs the new signal
    // and hands back the older one to fire after unlocking.
    auto [it, inserted] = sends_.try_emplace(id, signal);
    if (!inserted) older = std::exchange(it->second, signal);
  }
  // Signals fire outside the lock: a wake-up may take the transfer's own locks.
  if (older) older->fire();
  if (cancelled_early) signal->fire();
}

void SendTable::remove(const std::string& id, const CancelSignal* own) {
  std::scoped_lock l(mutex_);
  auto it = sends_.find(id);
  if (it != sends_.end() && it->second.get() == own) sends_.erase(it);
}

bool SendTable::cancel(const std::string& id) {
  std::shared_ptr<CancelSignal> signal;
  {
    std::scoped_lock l(mutex_);
    auto it = sends_.find(id);
    if (it == sends_.end()) {
      auto now = Clock::now();
      forget_old_cancels(now);
      // The cap bounds memory when cancels name ids that are never added.
      if (early_cancels_.size() < kMaxRemembered) early_cancels_[id] = now;
      return false;
    }
    signal = std::move(it->second);
    sends_.erase(it);
  }
  return signal->fire();
}

std::size_t SendTable::size() const {
  std::scoped_lock l(mutex_);
  return sends_.size();
}

void SendTable::forget_old_cancels(Clock::time_point now) {
  std::erase_if(early_cancels_, [&](const auto& e) { return now - e.second > kRememberCancels; });
}

}  // namespace zembra::http
