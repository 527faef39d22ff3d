#include "lib/json_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/text.hpp"

namespace zembra {
namespace {

// Bytes a character below 0x80 adds when escaped: \" \\ \b \f \n \r \t add one, any other
// control character becomes \u00XX and adds five.
constexpr std::array<std::uint8_t, 128> kExtra = [] {
  std::array<std::uint8_t, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 5;
  for (int c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'}) t[c] = 1;
  return t;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Whether any of the eight bytes in `w` needs a look: non-ASCII, a control character, a quote
// or a backslash.
bool needs_look(std::uint64_t w) {
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return ((w & kHighs) | ((w - 0x20 * kOnes) & ~w & kHighs) | has_zero(w ^ ('"' * kOnes)) |
          has_zero(w ^ ('\\' * kOnes))) != 0;
}

// The length of the plain run at the front of `s` (bytes copied as they are).
std::size_t plain_run(std::string_view s) {
  std::size_t i = 0;
  for (std::uint64_t w; i + 8 <= s.size(); i += 8) {
    std::memcpy(&w, s.data() + i, 8);
    if (needs_look(w)) break;
  }
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 || kExtra[c]) break;
    ++i;
  }
  return i;
}

// The escaped length of `s` without its quotes, or nothing when `s` is not UTF-8.
std::optional<std::size_t> escaped_size(std::string_view s) {
  std::size_t size = 0;
  while (!s.empty()) {
    std::size_t run = plain_run(s);
    size += run;
    s.remove_prefix(run);
    if (s.empty()) break;
    auto c = static_cast<unsigned char>(s[0]);
    std::size_t n = 1;
    if (c >= 0x80) {
      n = utf8_sequence_length(s);
      if (n == 0) return std::nullopt;
    } else {
      size += kExtra[c];
    }
    size += n;
    s.remove_prefix(n);
  }
  return size;
}

char* write_escaped(char* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  *out++ = '"';
  while (!s.empty()) {
    std::size_t run = plain_run(s);
    std::memcpy(out, s.data(), run);
    out += run;
    s.remove_prefix(run);
    if (s.empty()) break;
    auto c = static_cast<unsigned char>(s[0]);
    if (c >= 0x80) {
      std::size_t n = utf8_sequence_length(s);
      std::memcpy(out, s.data(), n);
      out += n;
      s.remove_prefix(n);
      continue;
    }
    *out++ = '\\';
    switch (c) {
      case '"':
        *out++ = '"';
        break;
      case '\\':
        *out++ = '\\';
        break;
      case '\b':
        *out++ = 'b';
        break;
      case '\f':
        *out++ = 'f';
        break;
      case '\n':
        *out++ = 'n';
        break;
      case '\r':
        *out++ = 'r';
        break;
      case '\t':
        *out++ = 't';
        break;
      default:
        std::memcpy(out, "u00", 3);
        out[3] = kHex[c >> 4];
        out[4] = kHex[c & 15];
        out += 5;
    }
    s.remove_prefix(1);
  }
  *out++ = '"';
  return out;
}

// Two walks over the value in the same order: the first sizes the text and keeps the texts
// it leaves to nlohmann (floating-point numbers, strings that are not UTF-8, anything rare),
// the second writes. Both walk with a stack of their own rather than by recursion: a value
// nested a hundred thousand levels deep would otherwise overflow the thread's stack.
template <class J>
class Writer {
 public:
  std::string run(const J& value) {
    std::size_t bound = size(value);
    std::string out;
    reserve_large(out, bound);
    out.resize_and_overwrite(
        bound, [&](char* p, std::size_t) { return static_cast<std::size_t>(write(p, value) - p); });
    return out;
  }

 private:
  // An array or object being walked, and where in it the walk is.
  struct Open {
    const J* value;
    typename J::const_iterator next;
  };

  std::size_t keep(const J& value) {
    kept_.push_back(value.dump(-1, ' ', false, J::error_handler_t::replace));
    return kept_.back().size();
  }
  std::size_t string_size(const std::string& s) {
    if (auto n = escaped_size(s)) {
      plain_.push_back(true);
      return *n + 2;
    }
    plain_.push_back(false);
    return keep(J(s));
  }

  std::size_t leaf_size(const J& value) {
    using T = nlohmann::detail::value_t;
    switch (value.type()) {
      case T::null:
        return 4;
      case T::boolean:
        return value.template get<bool>() ? 4 : 5;
      case T::number_integer:
      case T::number_unsigned:
        return 20;
      case T::string:
        return string_size(value.template get_ref<const std::string&>());
      default:
        return keep(value);
    }
  }

  // Visits `root` depth-first in text order with a stack of its own: `begin`/`end` around an
  // array or object, `leaf` for anything else, and `element` before each element of an open
  // array or object (with whether it is the first).
  template <class Begin, class Leaf, class Element, class End>
  static void walk(const J& root, Begin&& begin, Leaf&& leaf, Element&& element, End&& end) {
    std::vector<Open> open;
    for (const J* value = &root; value;) {
      if (value->is_array() || value->is_object()) {
        begin(*value);
        open.push_back({value, value->cbegin()});
      } else {
        leaf(*value);
      }
      value = nullptr;
      while (!open.empty() && !value) {
        Open& o = open.back();
        if (o.next == o.value->cend()) {
          end(*o.value);
          open.pop_back();
          continue;
        }
        element(o, o.next == o.value->cbegin());
        value = &*o.next;
        ++o.next;
      }
    }
  }

  std::size_t size(const J& root) {
    std::size_t n = 0;
    walk(
        root, [&](const J& v) { n += 2 + (v.empty() ? 0 : v.size() - 1); },
        [&](const J& v) { n += leaf_size(v); },
        [&](const Open& o, bool) {
          if (o.value->is_object()) n += string_size(o.next.key()) + 1;
        },
        [](const J&) {});
    return n;
  }

  char* write_string(char* out, const std::string& s) {
    if (plain_[next_plain_++]) return write_escaped(out, s);
    return write_kept(out);
  }
  char* write_kept(char* out) {
    const std::string& text = kept_[next_kept_++];
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  }

  char* write_leaf(char* out, const J& value) {
    using T = nlohmann::detail::value_t;
    switch (value.type()) {
      case T::null:
        std::memcpy(out, "null", 4);
        return out + 4;
      case T::boolean:
        if (value.template get<bool>()) {
          std::memcpy(out, "true", 4);
          return out + 4;
        }
        std::memcpy(out, "false", 5);
        return out + 5;
      case T::number_integer:
        return std::to_chars(out, out + 20, value.template get<std::int64_t>()).ptr;
      case T::number_unsigned:
        return std::to_chars(out, out + 20, value.template get<std::uint64_t>()).ptr;
      case T::string:
        return write_string(out, value.template get_ref<const std::string&>());
      default:
        return write_kept(out);
    }
  }

  char* write(char* out, const J& root) {
    walk(
        root, [&](const J& v) { *out++ = v.is_array() ? '[' : '{'; },
        [&](const J& v) { out = write_leaf(out, v); },
        [&](const Open& o, bool first) {
          if (!first) *out++ = ',';
          if (o.value->is_object()) {
            out = write_string(out, o.next.key());
            *out++ = ':';
          }
        },
        [&](const J& v) { *out++ = v.is_array() ? ']' : '}'; });
    return out;
  }

  std::vector<bool> plain_;
  std::vector<std::string> kept_;
  std::size_t next_plain_ = 0;
  std::size_t next_kept_ = 0;
};

}  // namespace

std::string json_text(const nlohmann::json& value) { return Writer<nlohmann::json>().run(value); }

std::string json_text(const nlohmann::ordered_json& value) {
  return Writer<nlohmann::ordered_json>().run(value);
}

}  // namespace zembra
