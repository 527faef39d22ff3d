/*
 * Sends a domain name one of two ways: plain ASCII returns early, merely lowered, while non-ASCII
 * bytes or punycode labels go through libidn2, whose failures all become one error text.
 */
#include "lib/domain_name.hpp"

#include <idn2.h>

#include <algorithm>

#include "lib/text.hpp"

namespace zembra {

Result<std::string> domain_to_ascii(std::string_view domain) {
  // True for an empty name too, which therefore comes back empty as a success.
  bool ascii = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string lowered = ascii_lower(domain);
    bool punycode = lowered.starts_with("xn--") || lowered.find(".xn--") != std::string::npos;
    if (!punycode) return lowered;
  }
  if (first_invalid_utf8(domain))
    return std::unexpected(std::string("invalid international domain name"));
  // A string_view need not end in NUL, which the C call relies on.
  std::string input(domain);
  char* out = nullptr;
  int rc =
      idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(input.c_str()),
                     reinterpret_cast<std::uint8_t**>(&out), IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK || !out) {
    idn2_free(out);
    return std::unexpected(std::string("invalid international domain name"));
  }
  // Copied first, because the library's buffer is freed next.
  std::string ascii_domain = out;
  idn2_free(out);
  if (ascii_domain.empty())
    return std::unexpected(std::string("invalid international domain name"));
  return ascii_domain;
}

}  // namespace zembra
