// The files the program owns (stores, cookies) and the files the user picks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace zembra {

// Creates `dir` and its missing parents; folders created here get mode 0700 (the program's
// folders hold cookies, tokens and history). An existing folder is success; the error is
// "Could not create {folder}: {reason}".
Status create_private_folders(const std::filesystem::path& dir);

// Replaces `target` whole: writes `data` to the target's ".tmp" sibling (mode 0600), flushes
// it to disk, renames it over the target and flushes the folder. Creates missing parent
// folders as `create_private_folders` does. On any failure the old target is left as it was; the error names the path:
// "Could not create {folder}: …", "Could not write {tmp}: …" or "Could not save {target}: …".
// Writers of the same target are serialised; any thread may call.
Status write_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> data);
Status write_file_atomically(const std::filesystem::path& target, std::string_view data);

// The target with its extension replaced by "tmp" ("cookies.json" -> "cookies.tmp").
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// The file of a store ("workspace", "history", "settings", "session") in the data folder;
// fails with "Unknown store: {name}" for any other name.
Result<std::filesystem::path> store_path(const std::filesystem::path& data_dir, std::string_view name);

// A store's text, or nothing when its file (or the data folder) does not exist.
Result<std::optional<std::string>> store_read(const std::filesystem::path& data_dir,
                                              std::string_view name);
Status store_write(const std::filesystem::path& data_dir, std::string_view name,
                   std::string_view contents);

// The whole file as text; fails with "Could not read {path}: {reason}", also for content that
// is not UTF-8.
Result<std::string> read_text_file(std::string_view path);

// The whole regular file as text, or nothing when it is missing, not a regular file,
// unreadable or not UTF-8 (for files of other programs that may or may not be there).
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

// Writes `text`, else the bytes `base64` decodes to, else nothing, in place (no folder is
// created). "Invalid data: {reason}" for bad base64 (the file is untouched),
// "Could not write {path}: {reason}" otherwise.
Status write_file(std::string_view path, const std::optional<std::string>& text,
                  const std::optional<std::string>& base64);

}  // namespace zembra
