/*
 * Checks raw DEFLATE output and the functions that read it back, mostly by round trips. The
 * compressor is first judged by zlib itself through a local helper, so a mistake shared by the
 * project's two directions would still show. Later tests feed the same compressor's output to the
 * project's own inflaters, with size limits and damaged data. The local helper hides the project
 * function of the same name, which is why calls to the latter are written with zembra:: in front.
 */
#include "lib/deflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zembra {
namespace {

// Inflates one raw DEFLATE stream, failing when it ends early or has bytes after its end.
std::string inflate_raw(const std::string& packed) {
  // Zeroed because zlib reads the allocator and input fields during initialisation; null
  // allocators select its defaults.
  z_stream z{};
  // Negative window bits mean raw data with no zlib header or checksum; 15 gives the full 32 KiB
  // window.
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out;
  char buffer[1 << 16];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  // Input that ends early cannot loop forever: once no progress is possible inflate returns
  // Z_BUF_ERROR, which ends the loop and fails the check below.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    // The last round counts too: whatever avail_out no longer covers of the 65536 bytes was just
    // written.
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  // EXPECT_ rather than ASSERT_, which cannot be used in a function that returns a value; this way
  // inflateEnd also runs after a failure.
  EXPECT_EQ(rc, Z_STREAM_END) << "the stream is not complete";
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
  inflateEnd(&z);
  return out;
}

TEST(Deflate, PiecesJoinIntoOneStream) {
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string text;
  while (text.size() < 300000) text += R"({"id":12,"name":"item \"12\"","tags":["a","b"]},)";

  struct Case {
    const char* name;
    std::string data;
    std::size_t chunk;
    unsigned threads;
  };
  // The sizes sit around the piece boundary: 1025 bytes at 1024 a piece leave a second piece of
  // one byte. The 300000 bytes of text at 4096 make 74 pieces for 3 threads, while 4 MiB in the
  // last row exceeds the whole input.
  const Case cases[] = {
      {"empty", "", 1024, 4},
      {"one byte", "x", 1024, 4},
      {"exactly one piece", std::string(1024, 'a'), 1024, 4},
      {"one byte over a piece", std::string(1025, 'a'), 1024, 4},
      {"many pieces of text, more pieces than threads", text, 4096, 3},
      {"many pieces of noise", noise, 7000, 8},
      {"single thread", text, 10000, 1},
      {"default pieces", text + noise, std::size_t{4} << 20, 0},
  };
  for (const Case& c : cases) {
    // The helper's own checks report a line inside the helper, so the trace is what names the
    // failing row.
    SCOPED_TRACE(c.name);
    std::string packed = deflate_raw(c.data, c.chunk, c.threads);
    EXPECT_EQ(inflate_raw(packed), c.data);
  }
  EXPECT_LT(deflate_raw(text, 4096, 4).size(), text.size() / 5) << "text should shrink";
}

TEST(Deflate, EachPartIsAStreamOfItsOwn) {
  std::mt19937 random(11);
  std::string noise(200000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string text;
  while (text.size() < 500000) text += R"({"id":12,"name":"item \"12\"","tags":["a","b"]},)";
  // The parts are views, so text and noise must not change while they are in use. The empty part
  // still needs a stream, and the last one overlaps the first and starts in the middle of a
  // record.
  const std::vector<std::string_view> parts = {text, "", "x", noise, std::string_view(text).substr(3, 70000)};
  for (unsigned threads : {0u, 1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    std::vector<std::string> packed = deflate_raw_each(parts, threads);
    ASSERT_EQ(packed.size(), parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_TRUE(inflate_raw(packed[i]) == parts[i]) << i;
  }
  EXPECT_TRUE(deflate_raw_each({}).empty());
  // A smaller level gives other bytes, the same text, and no more of them than the fastest.
  for (int level : {1, 6, 9}) {
    SCOPED_TRACE(level);
    std::vector<std::string> packed = deflate_raw_each(parts, 0, level);
    for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_TRUE(inflate_raw(packed[i]) == parts[i]) << i;
    // Only the repetitive text is compared, against a fresh run at level 1.
    if (level > 1) EXPECT_LE(packed[0].size(), deflate_raw_each(parts, 0, 1)[0].size());
  }
}

TEST(Inflate, TakesBackWhatDeflateMadeAndRefusesAnythingElse) {
  std::string text;
  while (text.size() < 2'000'000) text += "{\"id\":12,\"name\":\"item \\\"12\\\"\"},";
  for (std::size_t chunk : {std::size_t{1} << 16, std::size_t{4} << 20}) {
    // The limit is inclusive: exactly text.size() passes here, and one byte less is refused
    // further down.
    auto back = zembra::inflate_raw(deflate_raw(text, chunk, 2), text.size());
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(*back == text) << chunk;
  }
  EXPECT_EQ(zembra::inflate_raw(deflate_raw(""), 0), std::string());

  const std::string packed = deflate_raw(text);
  const std::string cut = "the data is not complete raw DEFLATE";
  struct Case {
    std::string data;
    std::size_t limit;
    std::string error;
  };
  // Empty, halved, overlong and foreign data share one message. "not deflate at all" fails at
  // once: 'n' is 0x6E, whose block type bits are 11, a reserved value.
  for (const Case& c : {Case{"", 100, cut}, Case{packed.substr(0, packed.size() / 2), text.size(), cut},
                        Case{packed + '\0', text.size(), cut}, Case{"not deflate at all", 100, cut},
                        Case{packed, text.size() - 1, "the data inflates to more than " + std::to_string(text.size() - 1) + " bytes"}}) {
    auto got = zembra::inflate_raw(c.data, c.limit);
    ASSERT_FALSE(got) << c.data.size();
    EXPECT_EQ(got.error(), c.error);
  }
}

// The page compresses a document's stretches each into a stream of its own and hands the streams
// over one after another.
TEST(Inflate, JoinsStreamsOneAfterAnother) {
  std::string text;
  while (text.size() < 300'000) text += "{\"id\":12,\"name\":\"item \\\"12\\\"\"},";
  const std::vector<std::string_view> parts = {"{\"a\":[", text, "", ",", std::string_view(text).substr(5, 70000), "]}"};
  std::string joined_text;
  std::string streams;
  for (const std::string& packed : deflate_raw_each(parts, 2)) streams += packed;
  for (std::string_view part : parts) joined_text += part;
  // The limit applies to the total of all the streams, not to each one.
  auto back = inflate_raw_joined(streams, joined_text.size());
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back == joined_text);
  // One stream alone, as before.
  EXPECT_EQ(inflate_raw_joined(deflate_raw(text), text.size()), text);
  // Only the single-stream reader refuses the bytes after the first stream.
  EXPECT_FALSE(zembra::inflate_raw(streams, joined_text.size()));

  const std::string cut = "the data is not complete raw DEFLATE";
  const std::string one = deflate_raw("abc");
  struct Case {
    std::string data;
    std::size_t limit;
    std::string error;
  };
  // Complete streams at the front do not rescue a bad tail: a last stream cut short, or "garbage"
  // after a whole one, fails the entire call.
  for (const Case& c : {Case{"", 100, cut}, Case{streams.substr(0, streams.size() - 3), joined_text.size(), cut},
                        Case{one + one.substr(0, one.size() - 1), 100, cut}, Case{one + "garbage", 100, cut},
                        Case{streams, joined_text.size() - 1,
                             "the data inflates to more than " + std::to_string(joined_text.size() - 1) + " bytes"}}) {
    auto got = inflate_raw_joined(c.data, c.limit);
    ASSERT_FALSE(got) << c.data.size();
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace
}  // namespace zembra
