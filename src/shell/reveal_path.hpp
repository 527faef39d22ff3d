// Which item a reveal in the file manager selects, and which folder it shows, for a path the
// page gives. No window system here, so the decision is tested on its own.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "lib/result.hpp"

namespace zembra::shell {

struct RevealTarget {
  std::filesystem::path item;    // absolute, without "." or "..", symbolic links resolved
  std::filesystem::path folder;  // the folder holding `item` ("/" for "/" itself)
};

// `path` made absolute, normalised lexically ("a/b/.." is "a", whatever "b" is) and then
// resolved, and its parent folder. The folder is always a folder: a path ending in ".." names
// the folder it leads to, never the file before it. Fails with "Could not reveal <path>:
// <reason>" when nothing is there.
inline Result<RevealTarget> reveal_target(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec = std::make_error_code(std::errc::no_such_file_or_directory);
  fs::path item;
  if (!path.empty()) {
    ec.clear();
    fs::path absolute = fs::absolute(path, ec);
    if (!ec) item = fs::canonical(absolute.lexically_normal(), ec);
  }
  if (ec) return std::unexpected("Could not reveal " + path + ": " + ec.message());
  fs::path folder = item.has_relative_path() ? item.parent_path() : item;
  return RevealTarget{item, folder};
}

}  // namespace zembra::shell
