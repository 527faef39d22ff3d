#include "lib/text.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace zembra {

std::size_t utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  if (byte(1) < lo || byte(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return n;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // ASCII runs are the common case in JSON and CSV.
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t n = utf8_sequence_length(s.substr(pos));
    if (n == 0) return pos;
    pos += n;
  }
  return std::nullopt;
}

std::vector<std::string_view> split_utf8(std::string_view s, std::size_t count) {
  std::vector<std::string_view> parts;
  count = std::max<std::size_t>(count, 1);
  const std::size_t size = (s.size() + count - 1) / count;
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t end = std::min(s.size(), at + size);
    while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
    parts.push_back(s.substr(at, end - at));
    at = end;
  }
  return parts;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view trim_ascii_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

namespace {

// One thread that makes ranges of memory present, as a write would, without writing to them.
// A range freed before its turn is harmless: the kernel refuses unmapped memory, and memory
// mapped again meanwhile is only made present early. Never destroyed, so a program ending
// while a range is being made present has nothing to join.
class Prefaulter {
 public:
  static Prefaulter& instance() {
    static Prefaulter* one = new Prefaulter;
    return *one;
  }

  void add(std::uintptr_t first, std::uintptr_t last) {
    {
      std::lock_guard lock(mutex_);
      ranges_.emplace_back(first, last);
    }
    wake_.notify_one();
  }

 private:
  Prefaulter() { std::thread([this] { run(); }).detach(); }

  [[noreturn]] void run() {
    // In steps of 2 MiB (one huge page each), from the far end backwards. The writer starts
    // at the near end; starting there too kept both in step, each fault of the writer racing
    // the step being made present, so the kernel cleared those pages twice (the loser's page
    // is thrown away) and the writer still waited. From the far end, the two meet once.
    constexpr std::uintptr_t kStep = 2u << 20;
    for (;;) {
      std::pair<std::uintptr_t, std::uintptr_t> range;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !ranges_.empty(); });
        range = ranges_.front();
        ranges_.pop_front();
      }
      for (std::uintptr_t end = range.second; end > range.first;) {
        std::uintptr_t at = std::max(range.first, (end - 1) & ~(kStep - 1));
        if (::madvise(reinterpret_cast<void*>(at), end - at, MADV_POPULATE_WRITE) != 0) break;
        end = at;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::uintptr_t, std::uintptr_t>> ranges_;
};

}  // namespace

void reserve_large(std::string& s, std::size_t bytes, std::size_t filled) {
  // Below this, the default pages are as good.
  constexpr std::size_t kLargeBytes = 8u << 20;
  constexpr std::uintptr_t kPage = 4096;
  s.reserve(bytes);
  if (bytes < kLargeBytes) return;
  // The advice only matters for pages not touched yet, so it comes before anything is written.
  auto begin = reinterpret_cast<std::uintptr_t>(s.data());
  std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
  std::uintptr_t last = (begin + s.capacity()) & ~(kPage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  std::uintptr_t filled_end = (begin + std::min(filled, s.capacity())) & ~(kPage - 1);
  if (filled >= kLargeBytes && filled_end > first) Prefaulter::instance().add(first, filled_end);
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    std::size_t n = utf8_sequence_length(s);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      n = 1;
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  return out;
}

std::string clip_text(std::string_view s, std::size_t max_chars) {
  std::size_t end = 0;
  for (std::size_t chars = 0; chars < max_chars && end < s.size(); ++chars) {
    std::size_t n = utf8_sequence_length(s.substr(end));
    end += n == 0 ? 1 : n;
  }
  if (end >= s.size()) return std::string(s);
  return std::string(s.substr(0, end)) + "\u2026";
}

namespace {

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string symbol_error(std::string_view kind, unsigned char byte, std::size_t pos) {
  return std::string(kind) + " " + std::to_string(byte) + ", offset " + std::to_string(pos) + ".";
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  std::size_t padding = 0;
  while (padding < text.size() && padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  std::string_view data = text.substr(0, text.size() - padding);
  for (std::size_t i = 0; i < data.size(); ++i)
    if (base64_value(static_cast<unsigned char>(data[i])) < 0)
      return std::unexpected(symbol_error("Invalid symbol", data[i], i));
  std::size_t tail = data.size() % 4;
  if (tail == 1) return std::unexpected("Invalid input length.");
  if (text.size() % 4 != 0 || (padding > 0 && (tail == 0 || 4 - tail != padding)))
    return std::unexpected(std::string("Invalid padding."));

  std::vector<std::uint8_t> out;
  out.reserve(data.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : data) {
    acc = (acc << 6) | static_cast<std::uint32_t>(base64_value(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // Leftover bits carry no data and must be zero, or two texts would decode alike.
  if (acc != 0) {
    std::size_t last = data.size() - 1;
    return std::unexpected(symbol_error("Invalid last symbol", data[last], last));
  }
  return out;
}

}  // namespace zembra
