/*
 * Keeps the open sessions by id behind one mutex, which is released before any session is closed,
 * because closing runs request callbacks that may come back to the table.
 */
#include "mcp/session_table.hpp"

#include <utility>
#include <vector>

namespace zembra::mcp {

void SessionTable::add(const std::string& id, std::shared_ptr<ServerSession> session) {
  std::shared_ptr<ServerSession> replaced;
  {
    std::scoped_lock lock(mutex_);
    std::shared_ptr<ServerSession>& slot = sessions_[id];
    // A new id starts with a null slot, so there is nothing to close.
    replaced = std::exchange(slot, std::move(session));
  }
  if (replaced) replaced->close();
}

std::shared_ptr<ServerSession> SessionTable::find(const std::string& id) const {
  std::scoped_lock lock(mutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<ServerSession> SessionTable::take(const std::string& id) {
  std::scoped_lock lock(mutex_);
  auto node = sessions_.extract(id);
  return node ? std::move(node.mapped()) : nullptr;
}

void SessionTable::close_all() {
  std::unordered_map<std::string, std::shared_ptr<ServerSession>> sessions;
  {
    std::scoped_lock lock(mutex_);
    // The table is already empty when the first session closes, so callbacks looking up an id find
    // nothing.
    sessions.swap(sessions_);
  }
  for (auto& [id, session] : sessions) session->close();
}

std::size_t SessionTable::size() const {
  std::scoped_lock lock(mutex_);
  return sessions_.size();
}

}  // namespace zembra::mcp
