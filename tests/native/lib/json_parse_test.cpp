/*
 * Pins the JSON nesting limit from both sides, using builders that produce text of an exact depth
 * to show that only brackets open at once outside strings count, and that text too deep or
 * malformed yields a discarded value.
 */
#include "lib/json_parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zembra {
namespace {

std::string arrays(int depth, std::string_view inside = "") {
  return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

std::string objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "1" + std::string(depth, '}');
}

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string what, text;
    bool too_deep;
  };
  // Longer than the 512-level bound, so counting these brackets inside a string would flip the
  // result. An even run of backslashes before a quote lets it close the string; an odd run escapes
  // it, keeping the brackets inside.
  const std::string many(600, '[');
  const Case cases[] = {
      {"arrays at the bound", arrays(kMaxJsonDepth), false},
      {"arrays past the bound", arrays(kMaxJsonDepth + 1), true},
      {"objects at the bound", objects(kMaxJsonDepth), false},
      {"objects past the bound", objects(kMaxJsonDepth + 1), true},
      {"mixed past the bound", "[" + objects(kMaxJsonDepth) + "]", true},
      {"siblings do not add up", "[" + arrays(300) + "," + arrays(300) + "]", false},
      {"brackets in a string", "[\"" + many + "\"]", false},
      {"brackets in a key", "{\"" + many + "\":1}", false},
      {"after an escaped quote", R"(["\")" + many + "\"]", false},
      {"after an escaped backslash", R"(["\\")" + many, true},
      {"after three backslashes and a quote", R"(["\\\")" + many + "\"]", false},
      {"an unclosed string", "[\"" + many, false},
      {"a hundred thousand levels", arrays(100000), true},
  };
  for (const Case& c : cases) EXPECT_EQ(json_nests_too_deep(c.text), c.too_deep) << c.what;
}

TEST(JsonDepth, TooDeepTextIsDiscardedLikeNonJson) {
  // 512 opening brackets, the 7 and 512 closing ones dump to 1025 characters, so the whole value
  // survived.
  EXPECT_EQ(parse_json_or_discarded(arrays(kMaxJsonDepth, "7")).dump().size(),
            2u * kMaxJsonDepth + 1);
  EXPECT_EQ(parse_json_or_discarded(R"({"a": ["[[[", 1]})"), Json::parse(R"({"a": ["[[[", 1]})"));
  // The last two texts are shallow but incomplete.
  for (const std::string& text : {arrays(kMaxJsonDepth + 1), arrays(100000), objects(100000),
                                  std::string("{\"a\":"), std::string("")})
    EXPECT_TRUE(parse_json_or_discarded(text).is_discarded()) << text.substr(0, 20);
  EXPECT_EQ(json_too_deep_text("The theme"), "The theme nests deeper than 512 levels");
}

}  // namespace
}  // namespace zembra
