#include "mcp/streams.hpp"

#include <gtest/gtest.h>

namespace zembra::mcp {
namespace {

// Feeds the chunks one by one and lists every block as "name|data" in the order completed,
// with "/" after each chunk.
std::string events_of(std::initializer_list<std::string_view> chunks) {
  EventStreamParser parser;
  std::string out;
  for (std::string_view chunk : chunks) {
    for (const StreamEvent& e : parser.feed(chunk)) out += e.name + "|" + e.data + ";";
    out += "/";
  }
  return out;
}

TEST(EventStream, BlocksAreCutAtBlankLinesWhereverTheChunksEnd) {
  struct Case {
    std::initializer_list<std::string_view> chunks;
    std::string want;
  };
  const Case cases[] = {
      {{"data: 1\n\ndata: 2\n\n"}, "message|1;message|2;/"},
      {{"da", "ta: {\"a\":", "1}\n", "\n"}, "///message|{\"a\":1};/"},
      // A CR LF pair cut between chunks is still one line end, and never a blank line.
      {{"event: message\r", "\ndata: x\r\n\r", "\n"}, "//message|x;/"},
      {{"data: a\r", "\r\n"}, "//"},
      {{"data: {\"a\":\ndata: 1}\n\n"}, "message|{\"a\":\n1};/"},
      {{": comment only\n\n", "data:\n\n", "id: 7\nretry: 5\n\n"}, "///"},
      {{"event:\ndata: x\n\n"}, "|x;/"},
      {{"event:  endpoint \ndata: /m\n\n"}, "endpoint|/m;/"},
      {{"data:x\n\ndata: x\n\ndata:  x\n\n"}, "message|x;message|x;message| x;/"},
      {{"event: a\nevent: b\ndata: x\n\n"}, "a|x;/"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (std::string_view s : c.chunks) joined += std::string(s) + "·";
    EXPECT_EQ(events_of(c.chunks), c.want) << joined;
  }
}

TEST(EventStream, AUtf8CharacterCutBetweenChunksIsDecodedWhole) {
  std::string text = "data: \"ü😀\"\n\n";
  // Every place in the text, including the middle of both characters.
  for (std::size_t cut = 1; cut < text.size(); ++cut)
    EXPECT_EQ(events_of({std::string_view(text).substr(0, cut), std::string_view(text).substr(cut)}),
              "/message|\"ü😀\";/")
        << "cut at " << cut;
  EXPECT_EQ(events_of({"data: a\xff" "b\n\n"}), "message|a\xEF\xBF\xBD" "b;/");
}

TEST(ProcessLines, LinesEndAtLfAcrossReadsAndBadBytesBecomeReplacements) {
  LineSplitter lines;
  std::vector<std::string> got;
  for (std::string_view piece : {"one\r", "\ntw", "o\n\n\xc3", "\xa9\xff\n", "tail"})
    for (std::string& l : lines.feed(piece)) got.push_back(l);
  for (std::string& l : lines.finish()) got.push_back(l);
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "", "é\xEF\xBF\xBD", "tail"}));
  EXPECT_TRUE(lines.finish().empty());
}

}  // namespace
}  // namespace zembra::mcp
