// The compact JSON text of a value: the same text as nlohmann's
// `dump(-1, ' ', false, error_handler_t::replace)`, written into one buffer of the exact size.
// Answers can carry a response body of tens of megabytes; growing the text piece by piece
// would touch fresh memory several times over and escape it byte by byte.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zembra {

std::string json_text(const nlohmann::json& value);
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace zembra
