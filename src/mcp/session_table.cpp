#include "mcp/session_table.hpp"

namespace zembra::mcp {

void close_all_sessions(SessionTable& table) {
  std::scoped_lock lock(table.mutex);
  auto sessions = std::move(table.sessions);
  table.sessions.clear();
  for (auto& [id, session] : sessions) session->close();
}

}  // namespace zembra::mcp
