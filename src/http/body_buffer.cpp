/*
 * Collects a response body chunk by chunk and hands it over as one string. append() either adds
 * raw bytes and checks them as UTF-8, or encodes them as base64; the same string holds either
 * form, so the mode must be settled before the first chunk. The state kept between calls lets
 * chunk borders fall anywhere, and take() encodes what is left over.
 */
#include "http/body_buffer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "http/reply.hpp"
#include "lib/text.hpp"

namespace zembra::http {

void BodyBuffer::reserve(std::size_t bytes, std::size_t spare) {
  // Every started group of 3 bytes becomes 4 characters: 10 bytes need (10 + 2) / 3 * 4 = 16.
  if (base64_) bytes = (bytes + 2) / 3 * 4;
  grow(bytes + spare, bytes);
}

void BodyBuffer::grow(std::size_t capacity, std::size_t filled) {
  if (capacity <= bytes_.capacity()) return;
  std::string bigger;
  reserve_large(bigger, capacity, filled);
  bigger.append(bytes_);
  bytes_ = std::move(bigger);
}

Utf8Scan scan_utf8(std::string_view s) {
  const char* begin = s.data();
  const char* p = begin;
  const char* end = p + s.size();
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  while (p < end) {
    // Bodies are mostly ASCII: step over it 32 bytes at a time.
    if (end - p >= 32) {
      std::uint64_t w[4];
      std::memcpy(w, p, sizeof w);
      if (((w[0] | w[1] | w[2] | w[3]) & kHigh) == 0) {
        p += 32;
        continue;
      }
    }
    auto lead = static_cast<unsigned char>(*p);
    if (lead < 0x80) {
      ++p;
      continue;
    }
    std::size_t n = utf8_sequence_length(std::string_view(p, static_cast<std::size_t>(end - p)));
    if (n == 0) {
      // A lead byte whose continuation bytes run into the end may still be completed.
      std::size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      std::size_t have = static_cast<std::size_t>(end - p);
      // For E2 82 at the end, want is 3 and have is 2, so the next chunk may complete it.
      bool cut = lead >= 0xC2 && lead <= 0xF4 && have < want;
      for (std::size_t i = 1; cut && i < have; ++i)
        cut = (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
      return {static_cast<std::size_t>(p - begin), cut};
    }
    p += n;
  }
  return {s.size(), false};
}

void BodyBuffer::append(std::string_view chunk) {
  if (base64_) {
    size_ += chunk.size();
    if (!pending_.empty()) {
      std::size_t fill = std::min(3 - pending_.size(), chunk.size());
      pending_.append(chunk.substr(0, fill));
      chunk.remove_prefix(fill);
      if (pending_.size() < 3) return;
      base64_append(bytes_, pending_);
      pending_.clear();
    }
    // Only full groups are encoded, as padding belongs at the end alone. With 2 bytes pending and
    // a chunk of 6, one fills the group, 3 are encoded and 2 wait.
    std::size_t whole = chunk.size() / 3 * 3;
    base64_append(bytes_, chunk.substr(0, whole));
    pending_.assign(chunk.substr(whole));
    return;
  }
  std::size_t need = bytes_.size() + chunk.size();
  // Growing past a guess: only what is already held is sure to be written.
  if (need > bytes_.capacity()) grow(std::max(need, bytes_.capacity() * 2), need);
  bytes_.append(chunk);
  if (utf8_bad_) return;
  // Resumes after the last whole character, so one split between chunks is read again with its new
  // bytes.
  Utf8Scan scan = scan_utf8(std::string_view(bytes_).substr(utf8_checked_));
  utf8_checked_ += scan.valid;
  if (utf8_checked_ != bytes_.size() && !scan.cut_off) utf8_bad_ = true;
}

std::string BodyBuffer::take() {
  if (base64_ && !pending_.empty()) base64_append(bytes_, std::exchange(pending_, std::string()));
  size_ = 0;
  return std::exchange(bytes_, std::string());
}

}  // namespace zembra::http
