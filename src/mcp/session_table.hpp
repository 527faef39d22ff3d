// The table of open MCP sessions and how they are closed when the program exits.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zembra::mcp {

// The shared state of one MCP session. Thread-safe.
class ServerSession {
 public:
  virtual ~ServerSession() = default;
  // Marks the session closed and stops its work without waiting for the server or
  // sending it anything. Closing twice is harmless.
  virtual void close() { closed_ = true; }
  bool closed() const { return closed_; }

 protected:
  // Sets the closed flag; true for the one call that set it.
  bool mark_closed() { return !closed_.exchange(true); }

 private:
  std::atomic<bool> closed_{false};
};

// The open sessions by id. Thread-safe; each call holds the lock for its own work only, and
// no session is called while it is held.
class SessionTable {
 public:
  // Adds `session` under `id`; a session already there under that id is replaced and closed.
  void add(const std::string& id, std::shared_ptr<ServerSession> session);
  // The session under `id`, or null.
  std::shared_ptr<ServerSession> find(const std::string& id) const;
  // Takes the session under `id` out of the table and returns it (null when there was none).
  std::shared_ptr<ServerSession> take(const std::string& id);
  // Takes every session out of the table and closes each. For the program's exit: waits for
  // no server, sends nothing to any and reports nothing (the loop the sessions ran on then
  // kills the process groups of the servers they started: `McpLoop::kill_server_processes`).
  void close_all();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<ServerSession>> sessions_;  // guarded by mutex_
};

}  // namespace zembra::mcp
