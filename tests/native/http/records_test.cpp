/*
 * Checks how JSON turns into a send request, how replies and trace events turn back into JSON, and
 * how a send is cancelled by id. The decoding tests start from one valid request, change it and
 * compare the exact error text or the decoded fields. The encoding test pins key order and the
 * difference between empty and null. The last three tests drive the table and its signals
 * directly, with no network, because the order in which cancels, adds and removals arrive decides
 * which send ends.
 */
#include "http/records.hpp"

#include <gtest/gtest.h>

#include "http/send_table.hpp"

namespace zembra::http {
namespace {

// A valid request; each case changes one part of it.
Json valid() {
  // Seven of the ten option fields are given; the proxy, the bypass list and the user agent are
  // left out, so this also shows that they are optional.
  return Json::parse(R"({
    "id": "s1", "method": "get", "url": "example.test", "headers": [["Accept", "*/*"]],
    "body": {"type": "none"},
    "options": {"timeoutMs": 0, "followRedirects": true, "maxRedirects": 10, "verifyTls": true,
                "useCookies": true, "maxBodyBytes": 0, "httpVersion": "auto"}})");
}

// The cases hold the whole message, so a changed word in the decoder fails here. A number can fail
// in two ways: -1 is an integer out of range and gives "invalid value", while 1.5 and even 2.0 are
// floating point and give "invalid type".
TEST(SendRecords, DecodeErrorsNameWhatWasFoundAndWhatWasNeeded) {
  struct Case {
    std::string_view pointer;  // where to put `value`; "-" removes the key
    std::string_view value;
    std::string_view error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/url", "-", "missing field `url`"},
           {"/options/httpVersion", "-", "missing field `httpVersion`"},
           {"/body/type", "-", "missing field `type`"},
           {"/body", R"({"type": "text"})", "missing field `content`"},
           {"/id", "null", "invalid type: null, expected a string"},
           {"/id", "7", "invalid type: integer `7`, expected a string"},
           {"/method", "true", "invalid type: boolean `true`, expected a string"},
           {"/options/verifyTls", R"("yes")", R"(invalid type: string "yes", expected a boolean)"},
           {"/options/timeoutMs", "-1", "invalid value: integer `-1`, expected u64"},
           {"/options/maxRedirects", "-3", "invalid value: integer `-3`, expected usize"},
           {"/options/maxBodyBytes", "1.5", "invalid type: floating point `1.5`, expected u64"},
           {"/options/timeoutMs", "2.0", "invalid type: floating point `2.0`, expected u64"},
           {"/options", "[]", "invalid length 0, expected struct SendOptions with 10 elements"},
           {"/options", R"("x")", R"(invalid type: string "x", expected struct SendOptions)"},
           {"/headers", "{}", "invalid type: map, expected a sequence"},
           {"/headers", R"([["a"]])", "invalid length 1, expected a tuple of size 2"},
           {"/headers", R"(["a"])", R"(invalid type: string "a", expected a tuple of size 2)"},
           {"/body", R"({"type": "json"})",
            "unknown variant `json`, expected one of `none`, `text`, `form`, `multipart`, `file`"},
           {"/body", R"({"type": 3})", "invalid type: integer `3`, expected variant identifier"},
           {"/body", R"({"type": "file", "path": []})", "invalid type: sequence, expected a string"},
           {"/body", R"({"type": "multipart", "parts": [{"name": "a", "value": "b"}]})",
            "missing field `isFile`"},
           {"/body", R"({"type": "multipart", "parts": [["a", "b"]]})",
            "invalid length 2, expected struct MultipartPart with 4 elements"},
           {"/body", R"(["text"])", "invalid length 0, expected struct variant RequestBody::Text with 1 element"},
       }) {
    // A fresh copy per case keeps one case's fault from hiding the next one's.
    Json req = valid();
    Json::json_pointer ptr{std::string(c.pointer)};
    // "-" is not valid JSON, so it cannot be mistaken for a value to parse. A key is erased
    // through its parent: "/options/httpVersion" erases "httpVersion" from the object at
    // "/options".
    if (c.value == "-")
      req[ptr.parent_pointer()].erase(ptr.back());
    else
      req[ptr] = Json::parse(c.value);
    auto r = decode_send_request(req);
    // Stops the test before error() is read from a result that holds a request instead.
    ASSERT_FALSE(r) << c.pointer << " = " << c.value;
    EXPECT_EQ(r.error(), c.error) << c.pointer << " = " << c.value;
  }
  // A request in array form has six places, so the 7 is one too many. The empty options object
  // would be an error too, but the length is the one expected to be reported.
  auto too_long = decode_send_request(Json::parse(R"(["a","b","c",[],{"type":"none"},{},7])"));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "invalid length 7, expected fewer elements in array");
}

TEST(SendRecords, AStringOfInvalidUtf8InTheWrongPlaceIsReportedNotThrown) {
  // A string built in the program may hold any bytes; the error text shows those that are not
  // UTF-8 replaced instead of failing while it is written.
  Json req = valid();
  // Assigned as a string because the JSON parser itself would refuse these bytes.
  req["options"]["verifyTls"] = std::string("y\xff\xfe");
  auto r = decode_send_request(req);
  ASSERT_FALSE(r);
  // The two bad bytes are replaced one by one, so U+FFFD (EF BF BD) appears twice after the "y".
  EXPECT_EQ(r.error(), "invalid type: string \"y\xEF\xBF\xBD\xEF\xBF\xBD\", expected a boolean");
}

// Unknown keys are ignored, both at the top level and inside a body whose type has no use for
// them. Records may also be written as arrays, whose elements are then matched to fields by
// position.
TEST(SendRecords, OptionalKeysUnknownKeysAndArrayForms) {
  Json req = valid();
  req["extra"] = 1;
  req["body"] = Json::parse(R"({"type": "none", "content": "ignored"})");
  auto r = decode_send_request(req);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body.kind, RequestBody::Kind::None);
  EXPECT_FALSE(r->options.proxy);
  EXPECT_FALSE(r->options.userAgent);

  // Object and array forms may be mixed: the first part is an array with all four fields, the
  // second an object without the optional fourth. A body array begins with its type name, followed
  // by that type's fields.
  auto arrays = decode_send_request(Json::parse(R"(["s2", "POST", "http://x", [["a", "1"], ["a", "2"]],
      ["multipart", [["f", "/tmp/f", true, null], {"name": "t", "value": "v", "isFile": false}]],
      [5, false, 0, false, "socks5://p:1", "localhost", false, 9, "http2", "UA"]])"));
  ASSERT_TRUE(arrays) << arrays.error();
  // A repeated header name keeps both values, in the order given.
  EXPECT_EQ(arrays->headers, (HeaderList{{"a", "1"}, {"a", "2"}}));
  ASSERT_EQ(arrays->body.parts.size(), 2u);
  EXPECT_TRUE(arrays->body.parts[0].isFile);
  // The proxy is the fifth option, the body limit the eighth and the HTTP version the ninth; a
  // field moved within the record would shift these.
  EXPECT_EQ(arrays->options.proxy, "socks5://p:1");
  EXPECT_EQ(arrays->options.maxBodyBytes, 9u);
  EXPECT_EQ(arrays->options.httpVersion, "http2");
}

TEST(SendRecords, RepliesKeepTheirKeyOrder) {
  HttpResponse r;
  // Set but empty must encode as "", while bodyBase64, which is left unset, must encode as null.
  r.bodyText = "";
  r.redirects = {{302, "http://a/", "http://b/"}};
  OrderedJson j = to_json(r);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "statusText", "httpVersion", "url", "headers",
                                            "requestHeaders", "bodyText", "bodyBase64", "contentType",
                                            "size", "headersSize", "truncated", "timeMs", "ttfbMs",
                                            "redirects", "remoteAddr", "viaProxy", "sentCookies"}));
  EXPECT_EQ(j["bodyText"], "");
  EXPECT_TRUE(j["bodyBase64"].is_null());
  EXPECT_EQ(j["redirects"].dump(), R"([{"status":302,"from":"http://a/","to":"http://b/"}])");

  // The outer keys keep the order they are written in, but data is a plain Json object, which
  // sorts its keys: z, a goes in and a, z comes out.
  TraceEvent t{"s1", 0.25, "prepare", "Client", Json{{"z", 1}, {"a", 2}}};
  EXPECT_EQ(to_json(t).dump(), R"({"id":"s1","tMs":0.25,"kind":"prepare","message":"Client","data":{"a":2,"z":1}})");
}

TEST(SendTable, CancelsReachTheRightSend) {
  SendTable table;
  auto first = std::make_shared<CancelSignal>();
  auto second = std::make_shared<CancelSignal>();
  // The table remembers a cancel for an id it does not know, so this id must not be used again
  // below. The size of 1 checked later shows that such a cancel is not counted as an entry.
  EXPECT_FALSE(table.cancel("unknown-but-never-sent-later"));

  table.add("a", first);
  table.add("a", second);  // a newer send under the same id ends the older one
  EXPECT_TRUE(first->fired());
  // Both sends share the id, so the signal's address tells whose entry it is.
  table.remove("a", first.get());  // the older send's clean-up leaves the newer entry
  EXPECT_EQ(table.size(), 1u);
  // Cancelling fires the signal and also drops the entry, which is why the same call fails the
  // second time.
  EXPECT_TRUE(table.cancel("a"));
  EXPECT_TRUE(second->fired());
  EXPECT_FALSE(table.cancel("a")) << "a second cancel of one send";
  EXPECT_EQ(table.size(), 0u);
}

TEST(SendTable, ACancelThatArrivesFirstIsNotLost) {
  SendTable table;
  // False means there was nothing to end yet; the cancel is still kept for the next send added
  // under this id.
  EXPECT_FALSE(table.cancel("early"));
  auto late = std::make_shared<CancelSignal>();
  table.add("early", late);
  EXPECT_TRUE(late->fired());
  auto next = std::make_shared<CancelSignal>();
  // The first add used up the remembered cancel, so this one starts unfired.
  table.add("early", next);
  EXPECT_FALSE(next->fired()) << "an early cancel ends one send only";
}

TEST(CancelSignal, WakesTheTransferOnceAndLateListenersAtOnce) {
  CancelSignal s;
  int wakes = 0;
  s.on_fire([&] { ++wakes; });
  EXPECT_TRUE(s.fire());
  EXPECT_FALSE(s.fire());
  EXPECT_EQ(wakes, 1);
  // The signal has already fired and will not fire again, so a listener added now must run at once
  // or miss the cancel. Adding 10 gives 11; a second run of the first listener would show as 12.
  s.on_fire([&] { wakes += 10; });
  EXPECT_EQ(wakes, 11);
}

}  // namespace
}  // namespace zembra::http
