// A one-shot signal that ends a send: the send table keeps it, the running transfer waits on it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace zembra::http {

// Thread-safe.
class CancelSignal {
 public:
  // Fires the signal once. True when this call fired it and a transfer was listening or
  // had not started yet; false when it had fired already.
  bool fire() {
    std::function<void()> wake;
    {
      std::scoped_lock l(mutex_);
      if (fired_) return false;
      fired_ = true;
      wake = wake_;
    }
    if (wake) wake();
    return true;
  }

  bool fired() const {
    std::scoped_lock l(mutex_);
    return fired_;
  }

  // Sets what wakes the running transfer when the signal fires (e.g. curl_multi_wakeup);
  // called at once when it has fired already. An empty function removes it.
  void on_fire(std::function<void()> wake) {
    bool now;
    {
      std::scoped_lock l(mutex_);
      wake_ = wake;
      now = fired_;
    }
    if (now && wake) wake();
  }

 private:
  mutable std::mutex mutex_;
  bool fired_ = false;             // guarded by mutex_
  std::function<void()> wake_;     // guarded by mutex_
};

}  // namespace zembra::http
