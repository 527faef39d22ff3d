// Results whose error is the text the user reads.
#pragma once

#include <expected>
#include <string>

namespace zembra {

template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

}  // namespace zembra
