// The parts of a reply that follow from the response alone: reason phrases, header lists,
// the content type and how the body is handed to the page (text or base64).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/records.hpp"

namespace zembra::http {

// The standard reason phrase of `status` ("OK", "Not Found", ...), or "" for a code without
// one. The phrase a server sends is never used.
std::string_view reason_phrase(int status);

struct CapturedBody {
  std::optional<std::string> bodyText;
  std::optional<std::string> bodyBase64;
};

// Text when the content type is not a binary one and the bytes are valid UTF-8, else base64.
// Images (but SVG), audio, video, PDF, octet streams and zip-like types are always base64.
// `known_utf8` spares checking the bytes again when the caller already knows.
CapturedBody capture_body(std::string&& bytes, std::string_view content_type,
                          std::optional<bool> known_utf8 = std::nullopt);
CapturedBody capture_body(std::string_view bytes, std::string_view content_type);

// Images (but SVG), audio, video, PDF, octet streams and zip-like types: always base64.
bool is_binary_type(std::string_view content_type);

// Standard base64 (RFC 4648 alphabet, "=" padding).
std::string base64_encode(std::string_view bytes);
// Appends the base64 of `bytes` to `out`; padding only when `bytes.size()` is not a multiple
// of 3, so pieces of a multiple of 3 bytes append to the encoding of the whole.
void base64_append(std::string& out, std::string_view bytes);

// Header pairs as the page sees them: lower-case names, values read as UTF-8 with
// replacement, all values of one name together in the order the names first appeared.
HeaderList header_list(const HeaderList& raw);

// The sum over the pairs of name length + value length + 4.
std::uint64_t headers_size(const HeaderList& pairs);

// The first Content-Type value when all its bytes are visible ASCII, space or tab; else "".
std::string content_type_of(const HeaderList& raw);

// The value of the first header named `name` (any case), or nothing.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

// ASCII case-insensitive equality.
bool iequals(std::string_view a, std::string_view b);

}  // namespace zembra::http
