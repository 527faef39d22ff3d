// The two web services the program reads and writes for the user: Postman (read-only, for
// imports) and GitHub (saving and loading collections). Each is reached only through a fixed
// set of paths, so a page cannot use the saved key or token for anything else.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/send_loop.hpp"
#include "lib/json.hpp"
#include "secrets/credentials.hpp"
#include "lib/result.hpp"

namespace zembra {


// How a service call waits between its attempts (tests record instead of sleeping).
using Pause = std::function<void(std::chrono::milliseconds)>;
void sleep_for(std::chrono::milliseconds wait);

// Paths under /me, /workspaces, /collections and /environments. Like every service path, it
// is checked as the server will read it: refused when a segment, percent-decoded and with "\"
// taken as "/", is "." or "..", or when it holds a control character or ends in white space.
bool is_allowed_postman_path(std::string_view path);
// ZEMBRA_POSTMAN_API when set (a server on this computer only), else the public Postman API.
Result<std::string> postman_api_base();
// The user's text for a reply that is not a success.
std::string postman_error_message(int status, const Json& body, const std::optional<std::string>& retry_after);
// GET `path` with the API key (`key` when not blank, else the saved one): the reply parsed
// as JSON (null when it is not JSON), or the user's error text. A path that is not allowed
// is refused before any key is read. A redirect to another origin is not followed (the key
// would go with it): it is answered as an HTTP status.
Result<Json> postman_get(http::SendLoop& loop, std::string_view path, const std::optional<std::string>& key, bool verify_tls,
                         CredentialStore& store, const Pause& pause = sleep_for);

// The routes the GitHub save and load use; `method` upper case. The path is checked as for
// Postman.
bool is_allowed_github_route(std::string_view method, std::string_view path);
// ZEMBRA_GITHUB_API when set (a server on this computer only), else the public GitHub REST API.
Result<std::string> github_api_base();
// One GitHub REST call: {status, body} for any HTTP status, or the user's error text. A route
// that is not allowed is refused before any token is read; a redirect to another origin is
// not followed (its status is the answer).
Result<OrderedJson> github_request(http::SendLoop& loop, std::string_view method, std::string_view path, const Json& body,
                                   const std::optional<std::string>& token, bool verify_tls,
                                   CredentialStore& store, const Pause& pause = sleep_for);

}  // namespace zembra
