// Raw DEFLATE (RFC 1951) for large answers handed to the page, which inflates them with the
// browser's own DecompressionStream("deflate-raw").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zembra {

// Compresses `data` at a fast level into one raw DEFLATE stream. The input is cut into
// `chunk`-sized pieces compressed side by side on up to `threads` threads; every piece but
// the last ends on a byte boundary with a sync flush, so the pieces join into one stream.
std::string deflate_raw(std::string_view data, std::size_t chunk = std::size_t{4} << 20,
                        unsigned threads = 0);

}  // namespace zembra
