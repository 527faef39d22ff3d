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

 private:
  std::atomic<bool> closed_{false};
};

struct SessionTable {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<ServerSession>> sessions;  // guarded by mutex
};

// Takes every session out of the table and closes each, holding the table's lock for the
// whole call. Sends nothing to any server and reports nothing.
void close_all_sessions(SessionTable& table);

}  // namespace zembra::mcp
