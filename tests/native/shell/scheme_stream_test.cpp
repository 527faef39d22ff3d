#include "shell/scheme_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zembra::shell {
namespace {

std::string some_bytes(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

// What WebKit does with a response's stream: asynchronous reads into an 8 KiB buffer on the
// main loop until one gives nothing.
struct AsyncReader {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  char buffer[8192];
  std::string got;
  std::vector<gssize> reads;

  static void on_read(GObject* source, GAsyncResult* result, gpointer self) {
    auto* r = static_cast<AsyncReader*>(self);
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    r->reads.push_back(n);
    if (n <= 0) return g_main_loop_quit(r->loop);
    r->got.append(r->buffer, static_cast<std::size_t>(n));
    r->next(G_INPUT_STREAM(source));
  }
  void next(GInputStream* stream) {
    g_input_stream_read_async(stream, buffer, sizeof buffer, G_PRIORITY_DEFAULT, nullptr, on_read,
                              this);
  }
  ~AsyncReader() { g_main_loop_unref(loop); }
};

TEST(SchemeStream, GivesTheBytesWholeInShortReads) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kSchemeReadBytes, kSchemeReadBytes + 1,
                           std::size_t{1} << 20}) {
    const std::string data = some_bytes(size);
    GBytes* bytes = g_bytes_new(data.data(), data.size());

    GInputStream* stream = scheme_stream_new(bytes);
    AsyncReader async;
    async.next(stream);
    g_main_loop_run(async.loop);
    g_object_unref(stream);
    EXPECT_TRUE(async.got == data) << size;
    EXPECT_EQ(async.reads.size(), (size + kSchemeReadBytes - 1) / kSchemeReadBytes + 1) << size;
    for (std::size_t i = 0; i + 1 < async.reads.size(); ++i)
      EXPECT_EQ(static_cast<std::size_t>(async.reads[i]),
                std::min(kSchemeReadBytes, size - i * kSchemeReadBytes))
          << size;

    // The same limit for reads that block.
    stream = scheme_stream_new(bytes);
    std::string got;
    char buffer[8192];
    for (gssize n;
         (n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0;) {
      EXPECT_LE(static_cast<std::size_t>(n), kSchemeReadBytes);
      got.append(buffer, static_cast<std::size_t>(n));
    }
    g_object_unref(stream);
    EXPECT_TRUE(got == data) << size;
    g_bytes_unref(bytes);
  }
}

}  // namespace
}  // namespace zembra::shell
