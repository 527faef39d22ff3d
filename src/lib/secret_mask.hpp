// The rule that decides which values are secrets when something leaves the request it was
// typed in (an export, a note in the MCP traffic): header values, query parameters, program
// arguments. The web UI's export applies the same rule to the documents it writes.
#pragma once

#include <string>
#include <string_view>

namespace zembra {

// What a secret value is replaced by.
inline constexpr std::string_view kMaskText = "••••••••";

// Whether a header's value is secret: a known credential header, or a name with a whole word
// (between "-", "_" and ".") that says it holds a secret: one ending in "token", "secret" or
// "apikey", a password, session id, signature or credential, or "key" after "api", "access",
// "private" or "secret". "Access-Control-Allow-Credentials" is not one. In any case.
bool is_secret_header(std::string_view name);

// Whether a query parameter's (or an option's) value is secret: a name that says it holds a
// secret anywhere in it ("token", "secret", "passw", "apikey", "session", "signature",
// "credential", "private", "api-key"/"api_key"), and a few short ones that are secret as whole
// names ("key", "sig", "code", "auth", "password", ...).
bool is_secret_param(std::string_view name);

// A secret header's value masked; the scheme of an authorization ("Bearer ••••••••") and the
// names of cookies stay readable.
std::string mask_header_value(std::string_view name, std::string_view value);

// The URL with its user information and the values of secret query parameters masked; every
// other character stays as it was.
std::string mask_url(std::string_view url);

// One program argument as it may be shown: a URL is masked as a URL, "--name=value" and
// "NAME=value" when the name is secret, "Name: value" when the header is. `option` is the
// argument before it: after a secret option such as "--token" the whole argument is masked.
std::string mask_argument(std::string_view argument, std::string_view option = {});

}  // namespace zembra
