// The files the program owns (stores, cookies) and the files the user picks.
#pragma once

#include <chrono>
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

// The program's own data folder: created as `create_private_folders` does; when it already
// exists, group and others lose any access to it (its parents are left as they are). A folder
// whose mode cannot be changed (another user's) is used as it is.
Status create_data_folder(const std::filesystem::path& dir);

// The largest file read whole: far above any store or file the user opens, well below what
// would exhaust memory. Larger files are refused before reading.
inline constexpr std::uint64_t kMaxFileBytes = 512ull << 20;

// Replaces `target` whole: writes `data` to a new file of this write's own beside the target
// ("<target's name>.<process id>-<number>-<random>.tmp", created exclusively, mode 0600,
// close-on-exec, never through a link), flushes it to disk, renames it over the target and
// flushes the folder. Two writers of one target, threads or processes, never share or remove
// each other's file: the last rename wins, with a whole file. Creates missing parent folders as
// `create_private_folders` does. On any failure the old target is left as it was and this
// write's own temporary file is removed; the error names the path: "Could not create
// {folder}: …", "Could not write {tmp}: …" or "Could not save {target}: …". Within the process,
// writers of the same target are serialised (the last call's data wins); any thread may call.
Status write_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> data);
Status write_file_atomically(const std::filesystem::path& target, std::string_view data);

// Removes from `dir` the temporary files of writes that never finished (a process killed
// mid-write): regular files named as `write_file_atomically` names them whose process is no
// longer running and which were last written at least `min_age` ago (a process id of another
// instance in another process-id namespace means nothing here, so a recent file may be a write
// in progress). Nothing else is touched: no other name, no folder or link. A file that cannot be
// removed is left; nothing is reported.
void remove_leftover_temporary_files(const std::filesystem::path& dir,
                                     std::chrono::seconds min_age = std::chrono::minutes(10));

inline constexpr std::string_view kStoreNames[] = {"workspace", "history", "settings", "session"};

// The file of a store ("workspace", "history", "settings", "session") in the data folder;
// fails with "Unknown store: {name}" for any other name (a long name cut by `clip_text`).
Result<std::filesystem::path> store_path(const std::filesystem::path& data_dir, std::string_view name);

// A store's text, or nothing when its file (or the data folder) does not exist; otherwise as
// `read_text_file`.
Result<std::optional<std::string>> store_read(const std::filesystem::path& data_dir,
                                              std::string_view name);
Status store_write(const std::filesystem::path& data_dir, std::string_view name,
                   std::string_view contents);
// `store_write` of the text that `packed`, base64 of raw DEFLATE, holds: how the page hands
// over a large document, as one stream or as several complete streams one after another
// whose texts join into the document. Besides the errors of `store_write`, fails with
// "Invalid data: {reason}" for bad base64, data that is not such whole raw DEFLATE streams, text over
// kMaxFileBytes, or text that is not UTF-8; nothing is written then.
Status store_write_packed(const std::filesystem::path& data_dir, std::string_view name,
                          std::string_view packed);

// The whole file as text; fails with "Could not read {path}: {reason}", also for content that
// is not UTF-8, a file larger than kMaxFileBytes ("the file is larger than 512 MiB"), anything
// but a regular file ("not a regular file"; a FIFO is refused, not waited on), a path holding a
// NUL character ("the path contains a NUL character") and memory running out. Paths in error
// texts are cut by `clip_text` to kShownPathChars characters.
Result<std::string> read_text_file(std::string_view path);
inline constexpr std::size_t kShownPathChars = 4096;

// The whole file's bytes, whatever they hold: for files in other encodings than UTF-8 (UTF-16
// with a byte order mark), which the caller decodes. Fails as `read_text_file` does, except
// that any content is read.
Result<std::string> read_file_bytes(std::string_view path);

// What tells one version of a file from another without reading it: the file (device and
// inode), its size and the times of its last change. A file replaced by a rename is another
// inode; one written in place has a new modification and change time (the change time cannot
// be set back by the writer). `exists` is false, the rest zero, where there is no file.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_s = 0, modified_ns = 0, changed_s = 0, changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` (links followed, as a read follows them); nothing when it
// cannot be told (any failure but a missing file or folder).
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// One of the program's own files as text, or nothing when it (or its folder) does not exist;
// otherwise as `read_text_file`.
Result<std::optional<std::string>> read_own_file(const std::filesystem::path& path);

// Keeps a copy of the regular file `from` as `to`, byte for byte, written as
// `write_file_atomically` writes (mode 0600). The error is "Could not read {from}: {reason}"
// (as `read_text_file`, but any bytes are copied) or the writer's text.
Status copy_file_aside(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole regular file as text, or nothing when it is missing, not a regular file,
// unreadable or not UTF-8 (for files of other programs that may or may not be there).
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

// Writes `text`, else the bytes `base64` decodes to, else nothing, as the whole new content of
// the file at `path`: written to a new file beside it, flushed, then renamed over it, so a failed
// write (a full disk) leaves the old file whole and no temporary file behind. An existing file
// keeps its mode, and a link to a file stays a link, its file replaced; a new file gets the
// mode 0666 less the umask. No folder is created. "Invalid data: {reason}" for bad base64 (the
// file is untouched), "Could not write {path}: {reason}" otherwise: also for a path holding a
// NUL character and for a target that is not a regular file.
Status write_file(std::string_view path, const std::optional<std::string>& text,
                  const std::optional<std::string>& base64);

}  // namespace zembra
