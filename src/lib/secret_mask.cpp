/*
 * Finds secrets by the names they stand under and puts kMaskText in place of their values. Headers
 * are judged word by word, parameters by substring or whole name, both after lowercasing.
 * mask_argument ties the rules together: it tries the preceding option, a URL, name=value and a
 * header in that order, and hands URLs and headers on to mask_url and mask_header_value.
 * mask_header_value does not ask whether a header is secret, so is_secret_header has to be asked
 * first, as mask_argument does.
 */
#include "lib/secret_mask.hpp"

#include <array>

#include "lib/text.hpp"

namespace zembra {
namespace {

// Entries must be lowercase, since `listed` compares them with an already lowercased name.
constexpr std::array<std::string_view, 14> kSensitiveHeaders = {
    "authorization", "proxy-authorization", "cookie",         "set-cookie",
    "x-api-key",     "api-key",             "apikey",         "x-auth-token",
    "x-access-token", "x-csrf-token",       "x-xsrf-token",   "ocp-apim-subscription-key",
    "x-amz-security-token", "x-goog-api-key"};

// Matched as whole names: "code" is secret here, but "barcode" is not.
constexpr std::array<std::string_view, 13> kSecretParams = {
    "key",           "sig",          "code",          "auth",     "client_secret",
    "access_token",  "refresh_token", "id_token",     "password", "pwd",
    "x-amz-signature", "x-amz-credential", "x-amz-security-token"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view lower) {
  for (std::string_view n : names)
    if (n == lower) return true;
  return false;
}

// "token", "secret", "passw", "apikey", "session", "signature", "credential", "private", or
// "api" and "key" with at most one "-" or "_" between, anywhere in the name.
bool secret_name(std::string_view name) {
  std::string lower = ascii_lower(name);
  for (std::string_view word :
       {"token", "secret", "passw", "apikey", "session", "signature", "credential", "private",
        "api-key", "api_key"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoded; the text itself when an escape is broken or the result is not UTF-8.
std::string decode_name(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    // An escape needs two more characters: for "%4", i + 2 equals the size of 2, so the name is
    // given back undecoded.
    if (i + 2 >= raw.size()) return std::string(raw);
    int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::string(raw);
    // For "%6B" this is 6 * 16 + 11 = 107, the letter k; the step of 2 and the loop's own ++i then
    // pass the whole escape.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (first_invalid_utf8(out)) return std::string(raw);
  return out;
}

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string cookie_name(std::string_view part) {
  std::size_t eq = part.find('=');
  return std::string(trim_blank(eq == part.npos ? part : part.substr(0, eq)));
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// One word of a header name (between "-", "_" and ".") that says the header holds a secret.
bool secret_header_word(std::string_view w) {
  // Matching the end lets run-together words count: "accesstoken" is secret, "tokens" is not. The
  // second list has to match the whole word.
  for (std::string_view end : {"token", "secret", "apikey"})
    if (w.ends_with(end)) return true;
  for (std::string_view whole : {"password", "passwd", "pwd", "session", "sessionid", "signature",
                                 "credential"})
    if (w == whole) return true;
  return false;
}

}  // namespace

bool is_secret_header(std::string_view name) {
  std::string lower = ascii_lower(name);
  if (listed(kSensitiveHeaders, lower)) return true;
  // Both are views into `lower`, which has to outlive the loop.
  std::string_view rest = lower, before;
  while (true) {
    std::size_t cut = rest.find_first_of("-_.");
    std::string_view word = rest.substr(0, cut);
    if (secret_header_word(word) ||
        (word == "key" && (before == "api" || before == "access" || before == "private" ||
                           before == "secret")))
      return true;
    if (cut == std::string_view::npos) return false;
    // Kept for a "key" that may follow: "my-access-key" is secret at its third word only because
    // the word just before it is "access".
    before = word;
    rest.remove_prefix(cut + 1);
  }
}

bool is_secret_param(std::string_view name) {
  return listed(kSecretParams, ascii_lower(name)) || secret_name(name);
}

std::string mask_header_value(std::string_view name, std::string_view value) {
  std::string lower = ascii_lower(name);
  if (lower == "authorization" || lower == "proxy-authorization") {
    // The scheme stays readable only when a blank and then more text follow it: "Bearer abc" gives
    // word = 6 and blank = 7, so "Bearer" is kept. A lone "abc123" may be the credential itself,
    // so it is masked whole.
    std::size_t word = 0;
    while (word < value.size() && is_word_char(value[word])) ++word;
    std::size_t blank = word;
    while (blank < value.size() && std::string_view(" \t\n\r\f\v").find(value[blank]) != value.npos)
      ++blank;
    if (word > 0 && blank > word && blank < value.size())
      return std::string(value.substr(0, word)) + " " + std::string(kMaskText);
    return std::string(kMaskText);
  }
  if (lower == "cookie" || lower == "set-cookie") {
    std::string out;
    std::size_t start = 0;
    bool first = true;
    while (true) {
      std::size_t semi = value.find(';', start);
      std::string_view part = value.substr(start, semi == value.npos ? value.npos : semi - start);
      if (!first) out += "; ";
      // In a Set-Cookie value only the first part is the cookie and the rest are attributes, so
      // "sid=abc; Path=/" keeps its "Path=/". In a Cookie value every part is a cookie and has its
      // value masked.
      if (lower == "cookie" || first)
        out += cookie_name(part) + "=" + std::string(kMaskText);
      else
        out += std::string(trim_blank(part));
      first = false;
      if (semi == value.npos) break;
      start = semi + 1;
    }
    return out;
  }
  return std::string(kMaskText);
}

std::string mask_url(std::string_view url) {
  std::string out(url);
  // scheme "://" authority: user information goes, whatever it holds.
  std::size_t colon = out.find("://");
  bool scheme_ok = colon != std::string::npos && colon > 0 &&
                   ((out[0] >= 'a' && out[0] <= 'z') || (out[0] >= 'A' && out[0] <= 'Z'));
  for (std::size_t i = 0; scheme_ok && i < colon; ++i) {
    char c = out[i];
    // is_word_char also accepts "_", which a URL scheme may not contain, so it is ruled out here.
    scheme_ok = is_word_char(c) ? c != '_' : (c == '+' || c == '.' || c == '-');
  }
  if (scheme_ok) {
    std::size_t start = colon + 3;
    std::size_t end = out.find_first_of("/?#", start);
    std::string_view authority =
        std::string_view(out).substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last "@" ends the user information, so a password with an "@" of its own goes whole:
    // "u:p@q@host" becomes the mask followed by "@host".
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
      out = out.substr(0, start) + std::string(kMaskText) + out.substr(start + at);
  }
  // Looked for only now, because masking the user information changes the length of `out` and an
  // earlier offset would no longer fit.
  std::size_t query_start = out.find('?');
  if (query_start == std::string::npos) return out;
  std::size_t hash = out.find('#', query_start);
  std::size_t query_end = hash == std::string::npos ? out.size() : hash;
  std::string query;
  std::string_view rest = std::string_view(out).substr(query_start + 1, query_end - query_start - 1);
  while (true) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    std::size_t eq = pair.find('=');
    std::string_view raw_name = eq == pair.npos ? pair : pair.substr(0, eq);
    // Only the check sees the decoded name and the raw one is written back: "to%6Ben=abc" is
    // recognised as "token" but keeps its spelling. Empty pairs, as in "a=1&&b=2", pass through
    // unchanged.
    if (!pair.empty() && is_secret_param(decode_name(raw_name)))
      query += std::string(raw_name) + "=" + std::string(kMaskText);
    else
      query += pair;
    if (amp == rest.npos) break;
    query += '&';
    rest.remove_prefix(amp + 1);
  }
  return out.substr(0, query_start + 1) + query + out.substr(query_end);
}

std::string mask_argument(std::string_view argument, std::string_view option) {
  auto option_name = [](std::string_view a) {
    while (!a.empty() && a.front() == '-') a.remove_prefix(1);
    return a;
  };
  // An option such as "--token=x" already carries its value, so it does not cause the next
  // argument to be masked. An argument starting with "-" is taken for another option and goes on
  // to the checks below.
  if (option.starts_with("-") && option.find('=') == option.npos &&
      is_secret_param(option_name(option)) && !argument.starts_with("-"))
    return std::string(kMaskText);
  // Comes before the "=" check, which would cut a URL at the first "=" in its query. The test for
  // a space lets "Name: value" with a URL as its value reach the header check.
  if (argument.find("://") != argument.npos && argument.find(' ') == argument.npos)
    return mask_url(argument);
  if (std::size_t eq = argument.find('='); eq != argument.npos && eq > 0) {
    // Leading dashes are dropped only for the check; the text up to "=" is written back as typed,
    // so "--token=abc" keeps its "--token=".
    std::string_view name = option_name(argument.substr(0, eq));
    if (!name.empty() && name.find(' ') == name.npos && is_secret_param(name))
      return std::string(argument.substr(0, eq + 1)) + std::string(kMaskText);
  }
  if (std::size_t colon = argument.find(':'); colon != argument.npos && colon > 0) {
    std::string_view name = argument.substr(0, colon);
    if (name.find(' ') == name.npos && name.find('/') == name.npos && is_secret_header(name))
      return std::string(name) + ": " +
             mask_header_value(name, trim_blank(argument.substr(colon + 1)));
  }
  return std::string(argument);
}

}  // namespace zembra
