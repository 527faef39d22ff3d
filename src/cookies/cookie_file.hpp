// cookies.json in the data folder: the jar's persistent cookies across restarts.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cookies/cookie_jar.hpp"
#include "lib/result.hpp"

namespace zembra::cookies {

// `data_dir`/cookies.json.
std::filesystem::path cookie_file_path(const std::filesystem::path& data_dir);

// The jar of cookies.json. Never fails: a missing, unreadable or malformed file (bad JSON, a
// bad raw_cookie, a bad time) gives an empty jar, and the file stays as it is until the next
// save replaces it. Cookies that have expired are dropped; each cookie's expiry is the file's
// `expires`, never recomputed from the Max-Age kept in its raw_cookie.
std::shared_ptr<CookieJar> load_cookie_jar(const std::filesystem::path& data_dir,
                                           CookieJar::Clock clock = {});

// Writes the jar's persistent, unexpired cookies to cookies.json through write_file_atomically
// (mode 0600; the old file stays whole on failure); session cookies are not written. Saves of
// one jar are serialised and the last one writes the newest state. The error is the writer's
// text. Any thread may call.
Status save_cookie_jar(const std::filesystem::path& data_dir, CookieJar& jar);

// The file's text: a JSON array, pretty-printed with two spaces, and a line feed.
Result<std::string> format_cookie_file(const std::vector<StoredCookie>& cookies);

// The cookies of a file's text, in file order; the error says what is wrong.
Result<std::vector<StoredCookie>> parse_cookie_file(std::string_view text);

}  // namespace zembra::cookies
