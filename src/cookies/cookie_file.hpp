// cookies.json in the data folder: the jar's persistent cookies across restarts.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cookies/cookie_jar.hpp"
#include "lib/result.hpp"

namespace zembra::cookies {

// `data_dir`/cookies.json.
std::filesystem::path cookie_file_path(const std::filesystem::path& data_dir);

// The jar loaded from cookies.json, and what the user is to be told about the file.
struct LoadedCookies {
  std::shared_ptr<CookieJar> jar;  // never null
  // One sentence for the user when the file could not be read whole; nothing otherwise.
  std::optional<std::string> notice;
};

// Loads the jar of cookies.json. Never fails. A missing file gives an empty jar. A file that
// cannot be read whole (unreadable, not UTF-8, bad JSON, an entry with a bad raw_cookie or time)
// gives the jar of its good entries, and is first copied byte for byte beside it as
// "cookies.json.corrupt-{`now` in UTC, e.g. 20250314T101502123Z}"; the notice names the copy.
// When the copy cannot be made, the jar's saves are held (`CookieJar::hold_saves`), so the file
// is never replaced in this run, and the notice says so. Loading itself writes nothing over the
// file. Cookies that have expired are dropped; each cookie's expiry is the file's `expires`,
// never recomputed from the Max-Age kept in its raw_cookie.
LoadedCookies load_cookie_jar(
    const std::filesystem::path& data_dir, CookieJar::Clock clock = {},
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Writes the jar's persistent, unexpired cookies to cookies.json through write_file_atomically
// (mode 0600; the old file stays whole on failure); session cookies are not written. Saves of
// one jar are serialised and the last one writes the newest state. The error is the writer's
// text. Any thread may call.
Status save_cookie_jar(const std::filesystem::path& data_dir, CookieJar& jar);

// The file's text: a JSON array, pretty-printed with two spaces, and a line feed.
Result<std::string> format_cookie_file(const std::vector<StoredCookie>& cookies);

// What a file's text holds.
struct ParsedCookieFile {
  std::vector<StoredCookie> cookies;  // the good entries, in file order
  // What is wrong with the text ("not JSON") or with its first bad entry ("entry 2: bad
  // domain …"); nothing when every entry is good.
  std::optional<std::string> problem;
};
ParsedCookieFile parse_cookie_file(std::string_view text);

}  // namespace zembra::cookies
