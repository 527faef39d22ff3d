// The sends in flight, by send id, so that a cancel can reach them.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "http/cancel.hpp"

namespace zembra::http {

// Thread-safe; each call holds the lock for its own work only.
class SendTable {
 public:
  // Registers a send. A send already registered under `id` is cancelled. When `id` was
  // cancelled shortly before (the page can cancel before the send arrives here), `signal`
  // fires at once, so the send ends without sending anything.
  void add(const std::string& id, std::shared_ptr<CancelSignal> signal);

  // Removes the entry of `id`, but only while it is still `own`: a newer send under the same
  // id keeps its entry.
  void remove(const std::string& id, const CancelSignal* own);

  // Cancels the send registered under `id`. True when there was one and this call fired its
  // signal; false otherwise (the id is then remembered for a short time).
  bool cancel(const std::string& id);

  std::size_t size() const;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kRememberCancels = std::chrono::seconds(10);
  static constexpr std::size_t kMaxRemembered = 1024;

  void forget_old_cancels(Clock::time_point now);  // mutex_ held

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<CancelSignal>> sends_;  // guarded by mutex_
  std::unordered_map<std::string, Clock::time_point> early_cancels_;     // guarded by mutex_
};

}  // namespace zembra::http
