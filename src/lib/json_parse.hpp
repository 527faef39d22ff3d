// Parsing JSON that comes from outside (files of other programs, peers, pages) with a bound
// on its nesting. nlohmann parses deep text without recursion, but copying, comparing and
// dumping a value recurse once per level, so a value nested a hundred thousand levels deep
// would end the program later, far from where it came in. Text nested deeper than the bound
// is refused before any of it is built.
#pragma once

#include <string>
#include <string_view>

#include "lib/json.hpp"

namespace zembra {

// Deeper than anything real: editors' themes, MCP settings and service answers nest a few
// tens of levels at most.
inline constexpr int kMaxJsonDepth = 512;

// Whether the arrays and objects of `text` nest deeper than kMaxJsonDepth. Only brackets
// outside strings count, so for any text nlohmann accepts this is the depth of its value.
// One pass without allocation; it stops at the first level past the bound.
bool json_nests_too_deep(std::string_view text);

// The error text for such a text: "`what` nests deeper than 512 levels".
std::string json_too_deep_text(std::string_view what);

// `Json::parse(text, nullptr, false)`, which also gives a discarded value (`is_discarded()`)
// when the text nests deeper than kMaxJsonDepth. Never throws.
Json parse_json_or_discarded(std::string_view text);

}  // namespace zembra
