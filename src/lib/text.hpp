// UTF-8 checks, the strict base64 decoder shared by the file commands and the asset server, and
// the cut that keeps a caller's input in an error text short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace zembra {

// Length of the valid UTF-8 sequence at the front of `s`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s);

// The position of the first byte that does not start a valid UTF-8 sequence, or nothing.
std::optional<std::size_t> first_invalid_utf8(std::string_view s);

// `s` cut into at most `count` parts of about equal size, in order, together exactly `s`; a cut
// never falls before a UTF-8 continuation byte, so each part decodes to the same characters it
// would give inside the whole (valid or not). Parts may be fewer (a short `s`, or a long run of
// continuation bytes) but are never empty; an empty `s` gives none.
std::vector<std::string_view> split_utf8(std::string_view s, std::size_t count);

// Invalid sequences become U+FFFD, one per offending byte.
std::string utf8_lossy(std::string_view s);

// How much of a caller's input an error text repeats: enough to recognise it, and a short
// answer whatever was sent.
inline constexpr std::size_t kEchoedChars = 200;

// `s` when it has at most `max_chars` characters, else its first `max_chars` characters and
// "…". Cuts only between UTF-8 sequences; a byte that starts none counts as one character.
std::string clip_text(std::string_view s, std::size_t max_chars = kEchoedChars);

// `s` with ASCII letters in lower (upper) case; other bytes as they are.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
// `s` without the ASCII white space (space, tab, line feed, carriage return, form feed,
// vertical tab) at either end.
std::string_view trim_ascii_space(std::string_view s);

// Reserves `bytes` in `s` (which must be empty) and, when that is large, advises the kernel
// to back the untouched memory with huge pages: touching fresh memory page by page costs
// more than writing the text itself. The first `filled` bytes are known to be written soon
// (a body of a declared length): their pages are made present on a helper thread meanwhile,
// so the kernel clears fresh pages beside the writer instead of under it.
void reserve_large(std::string& s, std::size_t bytes, std::size_t filled = 0);

// Canonical RFC 4648 base64 with the standard alphabet: padding exactly as the data needs,
// no whitespace, zero bits after the data. The error is the reason, naming the byte and its
// position where there is one.
Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

}  // namespace zembra
