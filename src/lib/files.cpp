#include "lib/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "lib/deflate.hpp"
#include "lib/os_error.hpp"
#include "lib/text.hpp"

namespace zembra {

namespace fs = std::filesystem;

namespace {

// One lock per target: writers in this process (the cookie file is saved from several threads)
// never write at once; across processes each write has a file of its own.
std::shared_ptr<std::mutex> lock_for(const fs::path& target) {
  static std::mutex table_mutex;
  static std::map<fs::path, std::weak_ptr<std::mutex>> locks;  // guarded by table_mutex
  std::scoped_lock l(table_mutex);
  fs::path key = target.lexically_normal();
  if (auto existing = locks[key].lock()) return existing;
  auto created = std::make_shared<std::mutex>();
  locks[key] = created;
  return created;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting the failure a deferred close would hide.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A path as error texts show it.
std::string shown(const fs::path& path) { return clip_text(path.native(), kShownPathChars); }

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// The file's bytes; `error` is the OS error, or 0 when the reason is not one.
Result<std::string> read_whole_file(const fs::path& path, bool utf8, int& error) {
  auto fail = [&](int err, std::string reason) {
    error = err;
    return std::unexpected(std::move(reason));
  };
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno, os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno, os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(EISDIR, os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(0, "not a regular file");
  const std::string too_large =
      "the file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return fail(0, too_large);
  ::fcntl(fd.get(), F_SETFL, 0);

  std::string text;
  try {
    if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno, os_error_text(errno));
      }
      if (n == 0) break;
      // The file may grow while it is read.
      if (text.size() + static_cast<std::size_t>(n) > kMaxFileBytes) return fail(0, too_large);
      text.append(buf, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM, os_error_text(ENOMEM));
  }
  if (utf8) {
    if (auto bad = first_invalid_utf8(text))
      return fail(0, "stream did not contain valid UTF-8 (invalid byte at offset " +
                         std::to_string(*bad) + ")");
  }
  return text;
}

// Where replacing a file failed, and the OS error.
struct ReplaceFailure {
  bool renaming;
  int error;
};

// Writes `data` to the new file `fd` at `tmp`, flushes it, renames it over `target` and flushes
// the folder. On failure `tmp` is removed: on a full disk a partial file would keep the space
// every later write needs.
std::optional<ReplaceFailure> finish_replacing(Fd& fd, const fs::path& tmp, const fs::path& target,
                                               std::span<const std::uint8_t> data) {
  auto failed = [&](bool renaming, int err) {
    ::unlink(tmp.c_str());
    return std::optional(ReplaceFailure{renaming, err});
  };
  if (!write_all(fd.get(), data.data(), data.size())) return failed(false, errno);
  // A rename before the data reaches the disk can leave an empty target after a crash.
  if (::fsync(fd.get()) != 0) return failed(false, errno);
  if (fd.close() != 0) return failed(false, errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return failed(true, errno);
  // The rename itself is durable only once the folder is flushed.
  fs::path parent = target.parent_path();
  Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return std::nullopt;
}

// A name for a new file beside `target` that no other writer takes: the target's own name, then
// the process id, a number counting this process's writes and a random part, so two processes
// on one folder (two instances of the program, or one in another process-id namespace) never
// pick the same name; "workspace.json.4242-7-9f3c01ab.tmp". Created with O_EXCL all the same.
fs::path unique_temporary_path(const fs::path& target) {
  static std::atomic<unsigned> serial{0};
  thread_local std::mt19937 random{std::random_device{}()};
  char tail[16];
  std::snprintf(tail, sizeof tail, "%08x", static_cast<unsigned>(random()));
  return target.parent_path() / (target.filename().string() + "." + std::to_string(::getpid()) +
                                 "-" + std::to_string(serial++) + "-" + tail + ".tmp");
}

// Opens a new file of its own beside `target` (O_EXCL, never through a link, close-on-exec) with
// `mode`, setting `tmp` to its path; on failure answers -1 with errno set and `tmp` naming the
// path tried last.
int create_temporary_file(const fs::path& target, mode_t mode, fs::path& tmp) {
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = unique_temporary_path(target);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) break;
  }
  return fd;
}

// The name `unique_temporary_path` forms: "<name>.<digits>-<digits>-<8 hex>.tmp". Answers the
// process id in it, or nothing for any other name.
std::optional<long long> writer_of_temporary_name(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  if (!name.ends_with(kEnd)) return std::nullopt;
  name.remove_suffix(kEnd.size());
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view id = name.substr(dot + 1);
  auto all_of = [](std::string_view s, std::string_view set, std::size_t max) {
    return !s.empty() && s.size() <= max && s.find_first_not_of(set) == std::string_view::npos;
  };
  std::size_t first = id.find('-'), second = first == std::string_view::npos
                                                 ? std::string_view::npos
                                                 : id.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view pid = id.substr(0, first), serial = id.substr(first + 1, second - first - 1),
                   random = id.substr(second + 1);
  if (!all_of(pid, "0123456789", 10) || !all_of(serial, "0123456789", 10) || random.size() != 8 ||
      !all_of(random, "0123456789abcdef", 8))
    return std::nullopt;
  return std::stoll(std::string(pid));
}

}  // namespace

void remove_leftover_temporary_files(const fs::path& dir, std::chrono::seconds min_age) {
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    auto pid = writer_of_temporary_name(name);
    if (!pid) continue;
    // A process that still runs may be writing it; our own writes are never leftovers.
    if (*pid <= 0 || *pid > std::numeric_limits<pid_t>::max() || *pid == ::getpid() ||
        ::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM)
      continue;
    // Another instance in another process-id namespace shows an id that means nothing here: a
    // file written to within the last minutes may be its write in progress.
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - modified < min_age) continue;
    ::unlink(it->path().c_str());
  }
}

Status create_private_folders(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (Status s = create_private_folders(parent); !s) return s;
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  int err = errno;
  if (err == EEXIST && fs::is_directory(dir, ec)) return {};
  if (err == EEXIST) err = ENOTDIR;
  return std::unexpected("Could not create " + shown(dir) + ": " + os_error_text(err));
}

Status create_data_folder(const fs::path& dir) {
  if (Status s = create_private_folders(dir); !s) return s;
  // A folder made by an earlier version, or by hand, may be open to other users.
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
    ::chmod(dir.c_str(), st.st_mode & 07700);
  return {};
}

Status write_file_atomically(const fs::path& target, std::span<const std::uint8_t> data) {
  fs::path parent = target.parent_path();
  if (!parent.empty()) {
    if (Status s = create_private_folders(parent); !s) return s;
  }
  auto lock = lock_for(target);
  std::scoped_lock l(*lock);

  // Each write has a file of its own: another process writing the same target (a second
  // instance on the same data folder) never removes or truncates this one, and the last rename
  // wins with a whole file.
  fs::path tmp;
  int created = create_temporary_file(target, 0600, tmp);
  if (created < 0)
    return std::unexpected("Could not write " + shown(tmp) + ": " + os_error_text(errno));
  Fd fd(created);
  auto write_error = [&](int err) {
    return std::unexpected("Could not write " + shown(tmp) + ": " + os_error_text(err));
  };
  if (auto failure = finish_replacing(fd, tmp, target, data)) {
    if (failure->renaming)
      return std::unexpected("Could not save " + shown(target) + ": " +
                             os_error_text(failure->error));
    return write_error(failure->error);
  }
  return {};
}

Status write_file_atomically(const fs::path& target, std::string_view data) {
  return write_file_atomically(
      target, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Result<fs::path> store_path(const fs::path& data_dir, std::string_view name) {
  for (std::string_view store : kStoreNames)
    if (store == name) return data_dir / (std::string(name) + ".json");
  return std::unexpected("Unknown store: " + clip_text(name));
}

Result<std::optional<std::string>> read_own_file(const fs::path& path) {
  int error = 0;
  auto text = read_whole_file(path, true, error);
  if (text) return std::optional<std::string>(std::move(*text));
  if (error == ENOENT) return std::optional<std::string>();
  return std::unexpected("Could not read " + shown(path) + ": " + text.error());
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileStamp{};
    return std::nullopt;
  }
  return FileStamp{true,
                   static_cast<std::uint64_t>(st.st_dev),
                   static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec),
                   static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                   static_cast<std::int64_t>(st.st_ctim.tv_sec),
                   static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

Result<std::optional<std::string>> store_read(const fs::path& data_dir, std::string_view name) {
  auto path = store_path(data_dir, name);
  if (!path) return std::unexpected(path.error());
  return read_own_file(*path);
}

Status store_write(const fs::path& data_dir, std::string_view name, std::string_view contents) {
  auto path = store_path(data_dir, name);
  if (!path) return std::unexpected(path.error());
  return write_file_atomically(*path, contents);
}

Status store_write_packed(const fs::path& data_dir, std::string_view name, std::string_view packed) {
  auto path = store_path(data_dir, name);
  if (!path) return std::unexpected(path.error());
  auto bytes = decode_base64_strict(packed);
  if (!bytes) return std::unexpected("Invalid data: " + bytes.error());
  auto text = inflate_raw_joined({reinterpret_cast<const char*>(bytes->data()), bytes->size()}, kMaxFileBytes);
  if (!text) return std::unexpected("Invalid data: " + text.error());
  if (first_invalid_utf8(*text)) return std::unexpected(std::string("Invalid data: the text is not valid UTF-8"));
  return write_file_atomically(*path, *text);
}

Result<std::string> read_text_file(std::string_view path) {
  auto fail = [&](const std::string& reason) {
    return std::unexpected("Could not read " + clip_text(path, kShownPathChars) + ": " + reason);
  };
  // The system would take the NUL as the path's end and read another file.
  if (has_nul(path)) return fail("the path contains a NUL character");
  int error = 0;
  auto text = read_whole_file(fs::path(path), true, error);
  if (!text) return fail(text.error());
  return text;
}

Result<std::string> read_file_bytes(std::string_view path) {
  auto fail = [&](const std::string& reason) {
    return std::unexpected("Could not read " + clip_text(path, kShownPathChars) + ": " + reason);
  };
  if (has_nul(path)) return fail("the path contains a NUL character");
  int error = 0;
  auto bytes = read_whole_file(fs::path(path), false, error);
  if (!bytes) return fail(bytes.error());
  return std::move(*bytes);
}

Status copy_file_aside(const fs::path& from, const fs::path& to) {
  int error = 0;
  auto bytes = read_whole_file(from, false, error);
  if (!bytes) return std::unexpected("Could not read " + shown(from) + ": " + bytes.error());
  return write_file_atomically(to, *bytes);
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string s = std::move(text).str();
  if (first_invalid_utf8(s)) return std::nullopt;
  return s;
}

Status write_file(std::string_view path, const std::optional<std::string>& text,
                  const std::optional<std::string>& base64) {
  auto fail_with = [&](const std::string& reason) {
    return std::unexpected("Could not write " + clip_text(path, kShownPathChars) + ": " + reason);
  };
  auto fail = [&](int err) { return fail_with(os_error_text(err)); };
  // The system would take the NUL as the path's end and write another file.
  if (has_nul(path)) return fail_with("the path contains a NUL character");
  std::vector<std::uint8_t> decoded;
  std::span<const std::uint8_t> bytes;
  if (text) {
    bytes = std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  } else if (base64) {
    auto d = decode_base64_strict(*base64);
    if (!d) return std::unexpected("Invalid data: " + d.error());
    decoded = std::move(*d);
    bytes = decoded;
  }

  fs::path target{std::string(path)};
  struct stat st {};
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return fail(errno);
  if (exists) {
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    // A rename would put a file in place of a device or FIFO, and writing into one may block.
    if (!S_ISREG(st.st_mode)) return fail_with("not a regular file");
    // The rename needs only the folder's permission; a file the user may not write stays so.
    if (::access(target.c_str(), W_OK) != 0) return fail(errno);
    // Through a link, the file it leads to is replaced and the link stays.
    std::error_code ec;
    if (fs::path real = fs::canonical(target, ec); !ec) target = std::move(real);
  }

  // The new file sits beside the target, so the rename stays within one file system.
  // A new file gets the mode the umask leaves, as any program's new file does.
  fs::path tmp;
  int created = create_temporary_file(target, 0666, tmp);
  if (created < 0) return fail(errno);
  Fd fd(created);
  if (exists && ::fchmod(fd.get(), st.st_mode & 07777) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(err);
  }
  if (auto failure = finish_replacing(fd, tmp, target, bytes)) return fail(failure->error);
  return {};
}

}  // namespace zembra
