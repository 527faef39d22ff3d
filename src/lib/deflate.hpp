// Raw DEFLATE (RFC 1951) for large answers handed to the page, which inflates them with the
// browser's own DecompressionStream("deflate-raw"), and for large store documents the page
// hands over compressed with CompressionStream("deflate-raw").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace zembra {

// Compresses `data` at a fast level into one raw DEFLATE stream. The input is cut into
// `chunk`-sized pieces compressed side by side on up to `threads` threads; every piece but
// the last ends on a byte boundary with a sync flush, so the pieces join into one stream.
// `level` is zlib's (1 fastest, 9 smallest).
std::string deflate_raw(std::string_view data, std::size_t chunk = std::size_t{4} << 20,
                        unsigned threads = 0, int level = 1);

// Each of `parts` compressed into a raw DEFLATE stream of its own (complete, so each inflates
// alone), side by side on up to `threads` threads, at zlib's `level`.
std::vector<std::string> deflate_raw_each(const std::vector<std::string_view>& parts, unsigned threads = 0,
                                          int level = 1);

// The bytes of one complete raw DEFLATE stream. Fails with "the data is not complete raw
// DEFLATE" for anything else (trailing bytes included), and with "the data inflates to more
// than {limit} bytes" past `limit`.
Result<std::string> inflate_raw(std::string_view data, std::size_t limit);

// The bytes of one or more complete raw DEFLATE streams one after another, joined in order
// (the page compresses each stretch of a large document once and hands its stream over again
// while the stretch stays the same). Fails
// as `inflate_raw` does, for a stream cut short or bytes after the last one included.
Result<std::string> inflate_raw_joined(std::string_view data, std::size_t limit);

}  // namespace zembra
