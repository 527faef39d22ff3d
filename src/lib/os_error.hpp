// The one way an operating-system error becomes part of a user-facing text.
#pragma once

#include <string>

namespace zembra {

// The system's message for `code` followed by the code in parentheses,
// e.g. "No such file or directory (2)".
std::string os_error_text(int code);

}  // namespace zembra
