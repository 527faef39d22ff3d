/*
 * Guards JSON parsing with a linear scan that counts open brackets outside strings;
 * parse_json_or_discarded runs it first and hands only text within kMaxJsonDepth to nlohmann.
 */
#include "lib/json_parse.hpp"

#include <cstring>

namespace zembra {

bool json_nests_too_deep(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  int depth = 0;
  while (p < end) {
    char c = *p++;
    if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == '"') {
      // The closing quote is the first one not escaped by an odd run of backslashes.
      while (true) {
        auto* quote =
            static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        // Without a closing quote the rest is all string, so no later bracket can count.
        if (!quote) return false;
        // Two backslashes before the quote escape each other and the string ends; a single one
        // escapes the quote and the search goes on.
        const char* q = quote;
        while (q > p && q[-1] == '\\') --q;
        p = quote + 1;
        if ((quote - q) % 2 == 0) break;
      }
    }
  }
  return false;
}

std::string json_too_deep_text(std::string_view what) {
  return std::string(what) + " nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

Json parse_json_or_discarded(std::string_view text) {
  if (json_nests_too_deep(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

}  // namespace zembra
