// The stores read at start, before the page asks: what the page's `store_read` gets from them
// must be exactly what reading the file then gives, whatever wrote the file in between.
#include "app/store_read_ahead.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/dispatch.hpp"
#include "http/reply.hpp"
#include "lib/deflate.hpp"
#include "lib/files.hpp"
#include "support/app_context.hpp"
#include "support/fake_shell.hpp"
#include "support/servers.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;

// A workspace-like text past the inline limit, with 2-, 3- and 4-byte characters throughout,
// so that the parts it is packed in are cut near characters.
std::string large_text(char mark) {
  std::string text = "{\"collections\":[";
  for (int i = 0; text.size() <= kInlineAnswerLimit * 5 / 2; ++i)
    text += std::string(i ? "," : "") + "{\"id\":\"" + mark + std::to_string(i) + "\",\"name\":\"é名😀 " +
            std::to_string(i) + "\"}";
  return text + "]}";
}

class StoreReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.data_dir = dir_;
    app_.state = &state_;
  }

  void put(std::string_view name, std::string_view text) {
    ASSERT_TRUE(store_write(dir_, name, text));
  }

  // Calls `name` as the page does and waits for its answer.
  Answer call(std::string_view name, Json args) {
    AnswerLog log;
    dispatch(app_, Invocation{std::string(name), std::move(args), "main", Responder(std::string(name), log.sink())},
             true);
    EXPECT_TRUE(log.wait_for(1)) << name;
    if (log.count() == 0) return {false, "(no answer)"};
    return log.delivered().front().answer;
  }
  Answer read(std::string_view name) { return call("store_read", Json{{"name", name}}); }

  testing::TempDir temp_;
  const fs::path dir_ = temp_.path();
  AppState state_;
  FakeShell shell_{FakeShell::PostMode::Inline};
  Runtime runtime_{1, 2};
  AppHandle app_{built_in_context(), shell_, runtime_};
};

// Each kind of store as read ahead, against the same store read the ordinary way.
TEST_F(StoreReadAheadTest, GivesWhatTheFileHoldsOnceThenReadsAgain) {
  const std::string big = large_text('w');
  put("workspace", big);
  put("settings", R"({"theme":"dark"})");
  put("history", "");  // an empty file is a text, not a missing file
  start_store_read_ahead(app_);

  struct Case {
    std::string_view name;
    std::optional<std::string> file;  // nothing: no file
    bool packed;
  };
  for (const Case& c : {Case{"workspace", big, true}, Case{"settings", R"({"theme":"dark"})", false},
                        Case{"history", "", false}, Case{"session", std::nullopt, false}}) {
    SCOPED_TRACE(std::string(c.name));
    Answer early = read(c.name);
    ASSERT_TRUE(early.ok) << early.payload;
    EXPECT_EQ(early.packed != nullptr, c.packed);
    if (c.packed) {
      EXPECT_GT(early.packed->size(), 1u) << "in parts, as the shell hands a large text over";
    }
    Answer again = read(c.name);
    ASSERT_TRUE(again.ok) << again.payload;
    EXPECT_EQ(again.packed, nullptr) << "the early read is given once";
    EXPECT_EQ(answer_json(early).payload, answer_json(again).payload);
    if (c.file) {
      EXPECT_TRUE(early.text);
      EXPECT_EQ(answer_text(early), *c.file);
    } else {
      EXPECT_EQ(early.payload, "null");
    }
  }
}

// A write queued behind the early read, by this program or by another, wins over it.
TEST_F(StoreReadAheadTest, AWriteAfterTheEarlyReadIsWhatThePageGets) {
  const std::string old_big = large_text('o');
  put("workspace", old_big);
  put("session", R"({"tabs":[]})");
  put("settings", R"({"a":1})");
  start_store_read_ahead(app_);

  // This program's own saves, small and large (the large one as the page hands it over).
  const std::string new_big = large_text('n');
  auto packed = call("store_write_packed",
                     Json{{"name", "workspace"}, {"packed", http::base64_encode(deflate_raw(new_big))}});
  ASSERT_TRUE(packed.ok) << packed.payload;
  ASSERT_TRUE(call("store_write", Json{{"name", "session"}, {"contents", R"({"tabs":[1]})"}}).ok);
  // Another writer: the same size, replaced by a rename as editors and this program do.
  ASSERT_TRUE(write_file_atomically(dir_ / "settings.json", std::string_view(R"({"a":2})")));
  // And one that appears where there was none.
  ASSERT_TRUE(write_file_atomically(dir_ / "history.json", std::string_view("[]")));

  EXPECT_EQ(answer_text(read("workspace")), new_big);
  EXPECT_EQ(answer_text(read("session")), R"({"tabs":[1]})");
  EXPECT_EQ(answer_text(read("settings")), R"({"a":2})");
  Answer history = read("history");
  EXPECT_TRUE(history.text);
  EXPECT_EQ(answer_text(history), "[]");
}

// A file written in place (same inode) after the early read, and one removed.
TEST_F(StoreReadAheadTest, AFileChangedInPlaceOrRemovedIsReadAgain) {
  put("workspace", R"({"collections":[]})");
  put("history", "[1]");
  state_.read_ahead.fill(dir_);
  {
    FILE* f = std::fopen((dir_ / "workspace.json").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(R"({"collections":[{"x":1}]})", f);
    std::fclose(f);
  }
  fs::remove(dir_ / "history.json");
  EXPECT_FALSE(state_.read_ahead.take(dir_, "workspace").has_value());
  EXPECT_FALSE(state_.read_ahead.take(dir_, "history").has_value());
  EXPECT_EQ(answer_text(read("workspace")), R"({"collections":[{"x":1}]})");
  EXPECT_EQ(read("history").payload, "null");
}

}  // namespace
}  // namespace zembra
