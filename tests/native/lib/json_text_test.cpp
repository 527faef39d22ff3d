#include "lib/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace zembra {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string reference(const auto& value) {
  return value.dump(-1, ' ', false, std::decay_t<decltype(value)>::error_handler_t::replace);
}

TEST(JsonText, SameTextAsTheLibrary) {
  const ordered_json cases[] = {
      nullptr, true, false, 0, -1, std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(), 1.5, -0.0, 1e300, 0.1, 100.0,
      std::nan(""), std::numeric_limits<double>::infinity(), "", "plain text longer than eight",
      "quote \" backslash \\ slash / tab \t newline \n cr \r bs \b ff \f",
      std::string("nul \0 and \x01 \x1f \x7f", 15), "é 日本 😀 at the end: 😀",
      "not UTF-8: \xff in the middle", "cut off at the end \xe6\x97", "\xed\xa0\x80 surrogate",
      "\xc0\xaf overlong", ordered_json::array(), ordered_json::object(),
      ordered_json::parse(R"({"z":1,"a":[1,2.25,{"k":"v\"x"}],"m":{},"e":[],"n":null})"),
      ordered_json::binary({1, 2, 3}),
  };
  for (const ordered_json& value : cases) {
    EXPECT_EQ(json_text(value), reference(value)) << reference(value);
    json sorted = json::parse(reference(value), nullptr, false);
    if (!sorted.is_discarded()) {
      EXPECT_EQ(json_text(sorted), reference(sorted));
    }
  }
  // Keys escape like strings, and sorted objects keep their own order.
  json keys = {{"b\"", 1}, {"a\n", {{"\xff", 2}}}};
  EXPECT_EQ(json_text(keys), reference(keys));
}

TEST(JsonText, RandomStringsMatchTheLibrary) {
  // Bytes drawn mostly from the ones that need care, in every position of an eight-byte word.
  const std::string alphabet = std::string("ab\"\\\n\x01\x1f \x7f", 10) +
                               "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\xff\xc0\xed\xa0";
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::string s(random() % 40, ' ');
    for (char& c : s) c = alphabet[random() % alphabet.size()];
    ordered_json value = {{"s", s}, {s, s}, {"list", {s, 1, s}}};
    ASSERT_EQ(json_text(value), reference(value)) << json(s).dump(-1, ' ', true, json::error_handler_t::replace);
  }
}

TEST(JsonText, LargeBodyInOneBuffer) {
  std::string body;
  while (body.size() < (3 << 20)) body += R"({"id":1,"note":"é \"quoted\""},)" "\n";
  ordered_json value = {{"status", 200}, {"bodyText", body}, {"timeMs", 12.5}};
  std::string text = json_text(value);
  EXPECT_EQ(text, reference(value));
  EXPECT_LT(text.capacity(), text.size() + 64) << "written into a buffer of about its size";
}

TEST(JsonText, DeepNestingIsWrittenWithoutDeepRecursion) {
  // Far deeper than a thread's stack could take one call per level. The value is built by
  // moves and nlohmann destroys it without recursion; only the writer is under test.
  constexpr int kDepth = 100000;
  ordered_json value = "leaf";
  std::vector<std::string> opens;  // innermost first
  std::string closes;
  for (int i = 0; i < kDepth; ++i) {
    ordered_json outer;
    if (i % 2) {
      outer = ordered_json::array({std::move(value), i});
      opens.push_back("[");
      closes += "," + std::to_string(i) + "]";
    } else {
      // The deep member last: a growing ordered object copies the members it already has.
      outer = ordered_json::object();
      outer["a"] = i;
      outer["k"] = std::move(value);
      opens.push_back("{\"a\":" + std::to_string(i) + ",\"k\":");
      closes += "}";
    }
    value = std::move(outer);
  }
  std::string want;
  for (auto it = opens.rbegin(); it != opens.rend(); ++it) want += *it;
  want += "\"leaf\"" + closes;
  EXPECT_EQ(json_text(value), want);
  json sorted = json::array({json::object({{"b", 1}, {"a", json::array({json::object()})}})});
  for (int i = 0; i < kDepth; ++i) sorted = json::array({std::move(sorted)});
  EXPECT_EQ(json_text(sorted),
            std::string(kDepth + 1, '[') + R"({"a":[{}],"b":1})" + std::string(kDepth + 1, ']'));
}

}  // namespace
}  // namespace zembra
