// A ShellHost for tests: a UI loop on a thread of its own, windows kept as a set of labels, dialogs
// that answer what the test chose, and a record of every call the shell received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/invocation.hpp"
#include "host/shell_host.hpp"

namespace zembra {

// Thread-safe: every member may be called from any thread.
class FakeShell final : public ShellHost {
 public:
  // Loop: `post` queues the function for the loop thread. Inline: `post` runs it at once on the
  // caller's thread.
  enum class PostMode { Loop, Inline };

  // One call the shell received, and the thread it came on.
  struct ShellCall {
    // The ShellHost member: "set_window_title", "emit_to", "open_url", ...
    std::string op;
    // The window it names; empty when it names none.
    std::string label;
    // The rest: title, factor, URL, paths, {"event", "payload"}, dialog title or message.
    Json value;
    std::thread::id thread;
  };

  explicit FakeShell(PostMode mode = PostMode::Loop) : mode_(mode) {
    loop_ = std::thread([this] { run_loop(); });
  }
  // Runs whatever is still queued, then ends the loop thread.
  ~FakeShell() override {
    {
      std::scoped_lock l(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    loop_.join();
  }
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;

  std::thread::id loop_thread() const { return loop_.get_id(); }

  // Waits until every function posted so far, and any it posted in turn, has run. False on timeout.
  bool drain(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock l(mutex_);
    return idle_.wait_for(l, timeout, [&] { return pending_ == 0; });
  }

  // How many functions were posted.
  std::size_t posted() const {
    std::scoped_lock l(mutex_);
    return posted_;
  }
  // The texts of exceptions that escaped a posted function. The real loop cannot survive one, so
  // tests expect none.
  std::vector<std::string> escaped() const {
    std::scoped_lock l(mutex_);
    return escaped_;
  }
  std::vector<ShellCall> calls() const {
    std::scoped_lock l(mutex_);
    return calls_;
  }
  std::vector<WebviewWindowOptions> created_windows() const {
    std::scoped_lock l(mutex_);
    return created_;
  }
  std::set<std::string> windows() const {
    std::scoped_lock l(mutex_);
    return windows_;
  }
  void add_window(std::string label) {
    std::scoped_lock l(mutex_);
    windows_.insert(std::move(label));
  }

  // What the next dialogs answer; nothing means the user cancelled.
  void answer_open_dialog(std::optional<std::string> path) {
    std::scoped_lock l(mutex_);
    open_answer_ = std::move(path);
  }
  void answer_save_dialog(std::optional<std::string> path) {
    std::scoped_lock l(mutex_);
    save_answer_ = std::move(path);
  }
  void answer_message_dialog(bool confirmed) {
    std::scoped_lock l(mutex_);
    message_answer_ = confirmed;
  }

  void post(std::move_only_function<void()> fn) override {
    {
      std::scoped_lock l(mutex_);
      ++posted_;
      if (mode_ == PostMode::Loop) {
        ++pending_;
        queue_.push_back(std::move(fn));
      }
    }
    if (mode_ == PostMode::Inline)
      run_guarded(fn);
    else
      wake_.notify_all();
  }

  void emit(std::string_view event, const OrderedJson& payload) override {
    record("emit", "", Json{{"event", event}, {"payload", payload}});
  }
  void emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) override {
    record("emit_to", label, Json{{"event", event}, {"payload", payload}});
  }

  std::vector<std::string> window_labels() override {
    record("window_labels", "", nullptr);
    std::scoped_lock l(mutex_);
    return {windows_.begin(), windows_.end()};
  }
  Status create_window(const WebviewWindowOptions& options) override {
    record("create_window", options.label, options.url);
    std::scoped_lock l(mutex_);
    created_.push_back(options);
    if (!windows_.insert(options.label).second)
      return std::unexpected("A window labelled \"" + options.label + "\" already exists");
    return {};
  }
  Status close_window(std::string_view label) override {
    record("close_window", label, nullptr);
    std::scoped_lock l(mutex_);
    if (windows_.erase(std::string(label)) == 0) return no_window(label);
    return {};
  }
  Status focus_window(std::string_view label) override {
    record("focus_window", label, nullptr);
    return existing(label);
  }
  Status unminimize_window(std::string_view label) override {
    record("unminimize_window", label, nullptr);
    return existing(label);
  }
  Status set_window_title(std::string_view label, std::string_view title) override {
    record("set_window_title", label, title);
    return existing(label);
  }
  Status set_zoom(std::string_view label, double factor) override {
    record("set_zoom", label, factor);
    return existing(label);
  }

  Status open_sign_in_window(const SignInWindowOptions& options, SignInHandlers handlers) override {
    record("open_sign_in_window", options.label, Json{{"url", options.url}, {"title", options.title},
                                                      {"size", {options.width, options.height}}});
    std::scoped_lock l(mutex_);
    if (!sign_ins_.emplace(options.label, std::move(handlers)).second)
      return std::unexpected("A window labelled \"" + options.label + "\" already exists");
    return {};
  }
  void destroy_sign_in_window(std::string_view label) override {
    record("destroy_sign_in_window", label, nullptr);
    end_sign_in(std::string(label));
  }

  // The labels of the sign-in windows that are open.
  std::vector<std::string> sign_in_labels() const {
    std::scoped_lock l(mutex_);
    std::vector<std::string> out;
    for (const auto& [label, handlers] : sign_ins_) out.push_back(label);
    return out;
  }
  // The page of the sign-in window is about to load `url`, as on the UI loop: whether the
  // window refused to load it.
  bool navigate_sign_in(const std::string& label, const std::string& url) {
    auto refused = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = refused->get_future();
    post([this, label, url, refused] {
      std::function<bool(const std::string&)> on_navigation;
      {
        std::scoped_lock l(mutex_);
        if (auto it = sign_ins_.find(label); it != sign_ins_.end()) on_navigation = it->second.on_navigation;
      }
      refused->set_value(on_navigation && on_navigation(url));
    });
    return answer.get();
  }
  // The user closes the sign-in window.
  void close_sign_in(const std::string& label) {
    post([this, label] { end_sign_in(label); });
  }

  void open_dialog(std::string_view parent_label, OpenDialogOptions options,
                   std::move_only_function<void(std::optional<std::string>)> done) override {
    record("open_dialog", parent_label, options.title);
    std::optional<std::string> path;
    {
      std::scoped_lock l(mutex_);
      path = open_answer_;
    }
    post([done = std::move(done), path]() mutable { done(path); });
  }
  void save_dialog(std::string_view parent_label, SaveDialogOptions options,
                   std::move_only_function<void(std::optional<std::string>)> done) override {
    record("save_dialog", parent_label, options.title);
    std::optional<std::string> path;
    {
      std::scoped_lock l(mutex_);
      path = save_answer_;
    }
    post([done = std::move(done), path]() mutable { done(path); });
  }
  void message_dialog(std::string_view parent_label, MessageDialogOptions options,
                      std::move_only_function<void(bool)> done) override {
    record("message_dialog", parent_label, options.message);
    bool confirmed;
    {
      std::scoped_lock l(mutex_);
      confirmed = message_answer_;
    }
    post([done = std::move(done), confirmed]() mutable { done(confirmed); });
  }

  Status open_url(std::string_view url) override {
    record("open_url", "", url);
    return {};
  }
  Status reveal_items(const std::vector<std::string>& paths) override {
    record("reveal_items", "", paths);
    return {};
  }
  void restart() override { record("restart", "", nullptr); }
  std::string shell_version() override { return "fake 1.0"; }
  void release_free_memory(std::string_view label,
                           std::move_only_function<void(bool)> done) override {
    record("release_free_memory", label, nullptr);
    post([done = std::move(done)]() mutable { done(true); });
  }

 private:
  void run_loop() {
    std::unique_lock l(mutex_);
    for (;;) {
      wake_.wait(l, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::move_only_function<void()> fn = std::move(queue_.front());
      queue_.pop_front();
      l.unlock();
      run_guarded(fn);
      // Destroy what the function captured before counting it done, as a responder it held may
      // answer from its destructor.
      fn = nullptr;
      l.lock();
      if (--pending_ == 0) idle_.notify_all();
    }
  }

  void run_guarded(std::move_only_function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      std::scoped_lock l(mutex_);
      escaped_.push_back(e.what());
    } catch (...) {
      std::scoped_lock l(mutex_);
      escaped_.push_back("an exception that is not a std::exception");
    }
  }

  void record(std::string op, std::string_view label, Json value) {
    std::scoped_lock l(mutex_);
    calls_.push_back(
        {std::move(op), std::string(label), std::move(value), std::this_thread::get_id()});
  }

  // The window is gone: it forgets its handlers and reports its end.
  void end_sign_in(const std::string& label) {
    std::function<void()> destroyed;
    {
      std::scoped_lock l(mutex_);
      auto it = sign_ins_.find(label);
      if (it == sign_ins_.end()) return;
      destroyed = std::move(it->second.on_destroyed);
      sign_ins_.erase(it);
    }
    if (destroyed) destroyed();
  }

  static Status no_window(std::string_view label) {
    return std::unexpected("No window labelled \"" + std::string(label) + "\"");
  }
  Status existing(std::string_view label) const {
    std::scoped_lock l(mutex_);
    if (!windows_.contains(std::string(label))) return no_window(label);
    return {};
  }

  const PostMode mode_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;                       // the loop waits on it for work
  std::condition_variable idle_;                       // `drain` waits on it for the queue to empty
  std::deque<std::move_only_function<void()>> queue_;  // guarded by mutex_
  std::size_t pending_ = 0;                            // guarded by mutex_
  std::size_t posted_ = 0;                             // guarded by mutex_
  bool stopping_ = false;                              // guarded by mutex_
  std::vector<std::string> escaped_;                   // guarded by mutex_
  std::vector<ShellCall> calls_;                       // guarded by mutex_
  std::vector<WebviewWindowOptions> created_;          // guarded by mutex_
  std::set<std::string> windows_{"main"};              // guarded by mutex_
  std::map<std::string, SignInHandlers> sign_ins_;     // guarded by mutex_
  std::optional<std::string> open_answer_;             // guarded by mutex_
  std::optional<std::string> save_answer_;             // guarded by mutex_
  bool message_answer_ = false;                        // guarded by mutex_
  std::thread loop_;
};

// The page's end of a call: every answer its responder delivers, with the thread it came on. Copies
// share one record, so a sink may outlive the test's copy.
class AnswerLog {
 public:
  struct Delivered {
    Answer answer;
    std::thread::id thread;
  };

  AnswerSink sink() const {
    return [shared = shared_](Answer a) {
      std::scoped_lock l(shared->mutex);
      shared->delivered.push_back({std::move(a), std::this_thread::get_id()});
      shared->arrived.notify_all();
    };
  }

  // Waits until `n` answers have arrived; false on timeout.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock l(shared_->mutex);
    return shared_->arrived.wait_for(l, timeout, [&] { return shared_->delivered.size() >= n; });
  }
  std::vector<Delivered> delivered() const {
    std::scoped_lock l(shared_->mutex);
    return shared_->delivered;
  }
  std::size_t count() const {
    std::scoped_lock l(shared_->mutex);
    return shared_->delivered.size();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Delivered> delivered;  // guarded by mutex
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace zembra
