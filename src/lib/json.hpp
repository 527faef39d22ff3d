// The JSON value types every module uses: `Json` keeps object keys sorted bytewise,
// `OrderedJson` keeps them in the order they were set (for answers with a fixed key order).
#pragma once

#include <nlohmann/json.hpp>

namespace zembra {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

}  // namespace zembra
