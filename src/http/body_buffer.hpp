// The response body as it arrives. Large bodies are asked to live on huge pages: holding a
// body of many megabytes then costs a page fault per 2 MiB instead of per 4 KiB, which on
// virtual machines is most of the time spent receiving it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zembra::http {

class BodyBuffer {
 public:
  // From now on keep the body as base64 only, encoded as it arrives: a binary body is then
  // held once, at 4/3 of its size, and nothing is left to encode after its last byte. Call
  // before the first byte.
  void encode_as_base64() { base64_ = true; }
  bool is_base64() const { return base64_; }
  // Room for `bytes` in all, so a body of a declared length is written in one place, and
  // `spare` bytes more, so the reply's text can later be written around the body in the same
  // buffer (room not written to costs no memory).
  void reserve(std::size_t bytes, std::size_t spare = 0);
  void append(std::string_view chunk);
  // The bytes received so far.
  std::size_t size() const { return base64_ ? size_ : bytes_.size(); }
  // The bytes; only when not encoding as base64.
  std::string_view view() const { return bytes_; }
  // True when the bytes so far are valid UTF-8. Checked as the chunks arrive, so that a body
  // of many megabytes is not read once more after its last byte.
  bool is_utf8() const { return !utf8_bad_ && utf8_checked_ == bytes_.size(); }
  // The bytes (or, when encoding as base64, their base64 text, padded), moved out; the
  // buffer is empty afterwards.
  std::string take();

 private:
  // Room for `capacity` bytes, of which the first `filled` will be written.
  void grow(std::size_t capacity, std::size_t filled);

  std::string bytes_;  // the bytes, or their base64 text
  bool base64_ = false;
  std::size_t size_ = 0;          // bytes received, when encoding as base64
  std::string pending_;           // when encoding as base64: the last 0 to 2 bytes, not yet encoded
  std::size_t utf8_checked_ = 0;  // bytes_ up to here are whole, valid characters
  bool utf8_bad_ = false;
};

// How far `s` is valid UTF-8: the length of its longest valid prefix that ends on a whole
// character, and whether the rest is a character cut off by the end of `s` (more bytes may
// complete it) rather than an invalid sequence.
struct Utf8Scan {
  std::size_t valid = 0;
  bool cut_off = false;
};
Utf8Scan scan_utf8(std::string_view s);

}  // namespace zembra::http
