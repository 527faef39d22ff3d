#include "mcp/session_table.hpp"

#include <gtest/gtest.h>

namespace zembra::mcp {
namespace {

// A session that looks at the table while it is being closed, as a real one reports its end.
class LookingSession : public ServerSession {
 public:
  explicit LookingSession(SessionTable& table) : table_(table) {}
  void close() override {
    seen_ = table_.size();
    ServerSession::close();
  }
  std::size_t seen_ = 99;

 private:
  SessionTable& table_;
};

TEST(SessionTable, SessionsAreClosedOutsideTheTablesLock) {
  SessionTable table;
  auto a = std::make_shared<LookingSession>(table);
  auto b = std::make_shared<LookingSession>(table);
  table.add("a", a);
  table.add("b", b);
  table.close_all();  // would deadlock if close() ran under the lock
  EXPECT_TRUE(a->closed());
  EXPECT_EQ(a->seen_, 0u);
  EXPECT_EQ(b->seen_, 0u);
}

TEST(SessionTable, ASessionReplacedUnderItsIdIsClosedAndTakeRemoves) {
  SessionTable table;
  auto first = std::make_shared<ServerSession>();
  auto second = std::make_shared<ServerSession>();
  table.add("s", first);
  table.add("s", second);
  EXPECT_TRUE(first->closed());
  EXPECT_EQ(table.find("s"), second);
  EXPECT_EQ(table.take("s"), second);
  EXPECT_EQ(table.take("s"), nullptr);
  EXPECT_EQ(table.find("s"), nullptr);
  EXPECT_FALSE(second->closed());
}

}  // namespace
}  // namespace zembra::mcp
