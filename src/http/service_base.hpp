// Where the program reaches the web services it talks to for the user (Postman, GitHub, the
// MCP Registry). Tests point them at servers of their own through environment variables; such
// an address may only be on this computer, so the environment cannot send the user's key or
// token anywhere else.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace zembra::http {

// The base address of a service, without a trailing "/": `public_base`, or the value of the
// environment variable `variable` when it is set and not empty. That value must be an http or
// https address of 127.0.0.1, localhost or [::1] (any port and path, no user name, query or
// fragment); any other value is refused with a text that names the variable.
Result<std::string> service_base(const char* variable, std::string_view public_base);

}  // namespace zembra::http
