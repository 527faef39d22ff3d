/*
 * Derives what is shown of a reply from its status, headers and body bytes. A body goes through
 * `capture_body`, which tests the content type first and the bytes second, then either moves them
 * out as text or encodes them. Encoding ends in `base64_append`, which hands whole groups of three
 * bytes to a vector or scalar encoder chosen by the CPU and finishes the remainder itself. The
 * header functions rest on one ASCII-only case folding, so their results do not depend on the
 * locale. The only state kept between calls is a lookup table and a CPU flag, each set once on
 * first use.
 */
#include "http/reply.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "http/body_buffer.hpp"
#include "lib/text.hpp"

namespace zembra::http {

std::string_view reason_phrase(int status) {
  static constexpr std::pair<int, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return phrase;
  // Unlisted codes such as 306 end here with an empty view. Listed phrases are views of string
  // literals, so callers may keep them.
  return {};
}

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes whole groups of three bytes, `in` to `end`, two output characters per 12 input bits
// looked up at once. Returns where the output ends.
char* base64_groups_scalar(const unsigned char* in, const unsigned char* end, char* p) {
  // Maps each 12-bit value to its two output characters. "Man" is 0x4D616E: the upper half 0x4D6
  // gives 19 and 22, "TW", and the lower half 0x16E gives 5 and 46, "Fu".
  static const auto kPairs = [] {
    std::array<char, 4096 * 2> pairs{};
    for (int v = 0; v < 4096; ++v) {
      pairs[2 * v] = kBase64Alphabet[v >> 6];
      pairs[2 * v + 1] = kBase64Alphabet[v & 63];
    }
    return pairs;
  }();
  // The test is for equality, so the length must be a multiple of 3; otherwise `in` would step
  // over `end` and keep reading.
  for (; in != end; in += 3) {
    unsigned v = unsigned(in[0]) << 16 | unsigned(in[1]) << 8 | in[2];
    std::memcpy(p, &kPairs[2 * (v >> 12)], 2);
    std::memcpy(p + 2, &kPairs[2 * (v & 0xFFF)], 2);
    p += 4;
  }
  return p;
}

#if defined(__x86_64__)
// 24 bytes to 32 characters per step with AVX2 (W. Muła and D. Lemire, "Faster Base64
// Encoding and Decoding Using AVX2 Instructions", 2018): each lane moves its 12 bytes into
// four 32-bit words of three bytes, splits them into 6-bit values with two multiplies, and
// maps the values onto the alphabet by their range. A binary body of tens of megabytes is
// encoded while it arrives, so this runs at the speed of receiving it.
__attribute__((target("avx2"))) char* base64_groups_avx2(const unsigned char* in,
                                                         const unsigned char* end, char* p) {
  // Each step reads 32 bytes starting 4 before its 24, so the first group of 24 and the last
  // 4 bytes are left to the scalar code.
  if (end - in < 32) return base64_groups_scalar(in, end, p);
  // Encoding 24 bytes first makes `in - 4` readable. For 60 bytes, this leaves 36, the loop takes
  // one step, and the last 12 go to the scalar code: 32 + 32 + 16 = 80 characters.
  p = base64_groups_scalar(in, in + 24, p);
  in += 24;
  // The shuffle cannot cross 128-bit lanes. Loading from `in - 4` puts 12 wanted bytes in each
  // lane, at positions 4 to 15 in the low one and 0 to 11 in the high one, hence the two different
  // halves. Bytes a, b, c become b, a, c, b in memory.
  const __m256i shuffle =
      _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1,  //
                      14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5);
  const __m256i lut = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16,
                                       0, 0, 65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19,
                                       -16, 0, 0);
  for (; end - in >= 28; in += 24, p += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in - 4));
    v = _mm256_shuffle_epi8(v, shuffle);
    // The first mask and multiply shift the first and third 6-bit values right, by 10 and 6; the
    // second pair shifts the second and fourth left, by 4 and 8. Each value then has its own byte,
    // in output order.
    __m256i t0 = _mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00));
    __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
    __m256i t2 = _mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0));
    __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
    __m256i indices = _mm256_or_si256(t1, t3);
    // Saturation turns 0 to 51 into 0 and 52 to 63 into 1 to 12. Subtracting the comparison's -1
    // then adds one to everything above 25, so 'A' to 'Z' use slot 0 and 'a' to 'z' slot 1. Index
    // 27 takes slot 1: 27 + 71 = 98, 'b'.
    __m256i offsets = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
    offsets = _mm256_sub_epi8(offsets, _mm256_cmpgt_epi8(indices, _mm256_set1_epi8(25)));
    __m256i chars = _mm256_add_epi8(indices, _mm256_shuffle_epi8(lut, offsets));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), chars);
  }
  return base64_groups_scalar(in, end, p);
}
#endif

char* base64_groups(const unsigned char* in, const unsigned char* end, char* p) {
#if defined(__x86_64__)
  // Checked at run time because only the one function is compiled for AVX2; other CPUs must not
  // reach it.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return base64_groups_avx2(in, end, p);
#endif
  return base64_groups_scalar(in, end, p);
}

}  // namespace

// `bytes` must not point into `out`, whose storage may move before the bytes are read.
void base64_append(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  const std::size_t size = start + (bytes.size() + 2) / 3 * 4;
  // At least doubling the capacity keeps many small appends from copying the whole string each
  // time.
  if (size > out.capacity()) out.reserve(std::max(size, out.capacity() * 2));
  // Written in place: bodies of many megabytes are encoded here.
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = in + bytes.size() / 3 * 3;
    p = base64_groups(in, end, p + start);
    in = end;
    std::size_t rest = bytes.size() % 3;
    // One byte left, "M", gives "TQ=="; two, "Ma", give "TWE=". The missing low bits are zero.
    if (rest) {
      unsigned v = unsigned(in[0]) << 16 | (rest == 2 ? unsigned(in[1]) << 8 : 0u);
      *p++ = kBase64Alphabet[v >> 18];
      *p++ = kBase64Alphabet[(v >> 12) & 63];
      *p++ = rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
      *p++ = '=';
    }
    // This becomes the string's length, so every character up to it must have been written above.
    return size;
  });
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  reserve_large(out, (bytes.size() + 2) / 3 * 4);
  base64_append(out, bytes);
  return out;
}

bool is_binary_type(std::string_view content_type) {
  std::string type(content_type);
  for (char& c : type)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  if (type.size() > 5) {
    // SVG falls through to the substring tests below, so it can still end up as text.
    if (type.starts_with("image/") && type.find("svg") == std::string::npos) return true;
    if (type.starts_with("audio/") || type.starts_with("video/")) return true;
  }
  // These match anywhere, parameters included: "application/gzip" counts through "zip". An empty
  // type is not binary.
  return type.find("application/pdf") != std::string::npos ||
         type.find("octet-stream") != std::string::npos || type.find("zip") != std::string::npos;
}

CapturedBody capture_body(std::string_view bytes, std::string_view content_type) {
  return capture_body(std::string(bytes), content_type);
}

CapturedBody capture_body(std::string&& bytes, std::string_view content_type,
                          std::optional<bool> known_utf8) {
  const bool binary = is_binary_type(content_type);
  // A binary type skips the UTF-8 scan, and `known_utf8` replaces it whether true or false.
  // Exactly one field of the result is set.
  if (!binary && (known_utf8 ? *known_utf8 : scan_utf8(bytes).valid == bytes.size()))
    return {std::move(bytes), std::nullopt};
  return {std::nullopt, base64_encode(bytes)};
}

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // The range check matters: setting 0x20 on every character would make '[' equal '{'.
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; };
    return fold(x) == fold(y);
  });
}

HeaderList header_list(const HeaderList& raw) {
  HeaderList out;
  out.reserve(raw.size());
  std::vector<std::string> names;  // lower case, in order of first appearance
  for (const auto& [name, value] : raw) {
    std::string lowered = name;
    for (char& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    if (std::find(names.begin(), names.end(), lowered) == names.end()) names.push_back(lowered);
  }
  // Set-Cookie: a, Date: d, set-cookie: b comes out as both set-cookie values, a then b, followed
  // by date. Each raw pair matches one collected name, so none is lost or repeated.
  for (const std::string& lowered : names)
    for (const auto& [name, value] : raw)
      if (iequals(name, lowered)) out.emplace_back(lowered, utf8_lossy(value));
  return out;
}

std::uint64_t headers_size(const HeaderList& pairs) {
  std::uint64_t total = 0;
  for (const auto& [name, value] : pairs) total += name.size() + value.size() + 4;
  return total;
}

// The view points into `headers` and is valid only while that list is unchanged.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::string content_type_of(const HeaderList& raw) {
  auto value = find_header(raw, "content-type");
  if (!value) return {};
  for (char c : *value) {
    auto b = static_cast<unsigned char>(c);
    // One bad byte discards the whole value, and a later Content-Type is not tried. With the empty
    // result, `capture_body` decides by the bytes alone.
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return {};
  }
  return std::string(*value);
}

}  // namespace zembra::http
