// The answer of `send_request`: a long text body goes as its start with the rest behind it, and
// made whole (as the test bridge does) it is exactly the reply the page got whole before.
#include "app/send_reply.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lib/json.hpp"

namespace zembra {
namespace {

http::HttpResponse response_with(std::string body, bool text = true) {
  http::HttpResponse r;
  r.status = 200;
  r.statusText = "OK";
  r.url = "http://127.0.0.1/big";
  r.headers = {{"content-type", "application/json"}};
  if (text)
    r.bodyText = std::move(body);
  else
    r.bodyBase64 = std::move(body);
  r.contentType = "application/json";
  r.size = 1;
  return r;
}

TEST(SendReply, LongTextBodyGoesAsItsStartAndComesBackWhole) {
  // Escapes throughout, and a three-byte character across the place the start ends.
  std::string body = "[";
  while (body.size() < kArrivingHeadBytes - 1) body += "{\"q\":\"a\\\"b\\\\c\tx\",\"n\":1},";
  body.resize(kArrivingHeadBytes - 1);
  body += "\xe6\x97\xa5";
  while (body.size() <= kInlineAnswerLimit + 10) body += "\"\xc3\xa9\\\n\x01";
  const std::string whole = http::reply_json_text(response_with(body));

  Answer a = send_reply_answer(response_with(body));
  ASSERT_TRUE(a.ok);
  ASSERT_NE(a.arriving, nullptr);
  EXPECT_EQ(a.arriving_key, "bodyText");
  EXPECT_EQ(*a.arriving, body);
  // The start ends before the character it would cut.
  EXPECT_EQ(a.arriving_from, kArrivingHeadBytes - 1);
  const OrderedJson head = OrderedJson::parse(a.payload);
  EXPECT_EQ(head["bodyText"].get<std::string>(), body.substr(0, kArrivingHeadBytes - 1));
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["url"], "http://127.0.0.1/big");
  EXPECT_LT(a.payload.size(), 2 * kArrivingHeadBytes);

  Answer joined = answer_json(std::move(a));
  EXPECT_EQ(joined.arriving, nullptr);
  EXPECT_TRUE(joined.payload == whole) << joined.payload.substr(0, 300);
}

TEST(SendReply, ShortTextAndBase64BodiesGoWhole) {
  for (const auto& [body, text] : {std::pair<std::string, bool>{std::string(kInlineAnswerLimit, 'x'), true},
                                   std::pair<std::string, bool>{std::string(kInlineAnswerLimit * 2, 'A'), false}}) {
    Answer a = send_reply_answer(response_with(body, text));
    EXPECT_EQ(a.arriving, nullptr);
    EXPECT_TRUE(a.payload == http::reply_json_text(response_with(body, text)));
  }
}

}  // namespace
}  // namespace zembra
