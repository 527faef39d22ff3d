#include "lib/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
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

// One lock per target, so two writers never share the temporary file.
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

// A name for a new file in the folder of `target` that no other writer uses.
fs::path unique_temporary_path(const fs::path& target) {
  static std::atomic<unsigned> serial{0};
  return target.parent_path() /
         (".zembra-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".tmp");
}

}  // namespace

void remove_leftover_temporary_files(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // ".zembra-<pid>-<n>.tmp", as unique_temporary_path forms it.
    constexpr std::string_view kStart = ".zembra-", kEnd = ".tmp";
    if (!name.starts_with(kStart) || !name.ends_with(kEnd)) continue;
    std::string_view middle = std::string_view(name).substr(kStart.size());
    middle.remove_suffix(kEnd.size());
    std::size_t dash = middle.find('-');
    std::string_view pid_text = middle.substr(0, dash);
    std::string_view serial = dash == std::string_view::npos ? "" : middle.substr(dash + 1);
    auto digits = [](std::string_view s) {
      return !s.empty() && s.size() <= 10 &&
             s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(pid_text) || !digits(serial)) continue;
    long long pid = std::stoll(std::string(pid_text));
    // A process that still runs may be writing it; our own writes are never leftovers.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == ::getpid() ||
        ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
      continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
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

fs::path temporary_path_for(const fs::path& target) {
  fs::path tmp = target;
  return tmp.replace_extension("tmp");
}

Status write_file_atomically(const fs::path& target, std::span<const std::uint8_t> data) {
  fs::path parent = target.parent_path();
  if (!parent.empty()) {
    if (Status s = create_private_folders(parent); !s) return s;
  }
  auto lock = lock_for(target);
  std::scoped_lock l(*lock);

  fs::path tmp = temporary_path_for(target);
  auto write_error = [&](int err) {
    return std::unexpected("Could not write " + shown(tmp) + ": " + os_error_text(err));
  };
  // Whatever is at the temporary path (a leftover, or a link planted to make this write land
  // elsewhere) is removed, and the file is created anew, never opened through a link. A folder
  // there would otherwise stop every later write: an empty one is removed, and beside one that
  // holds something (not ours to delete) the file gets a name of its own.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    int err = errno;
    struct stat st {};
    bool folder = ::lstat(tmp.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!folder) return write_error(err);
    if (::rmdir(tmp.c_str()) != 0) tmp = unique_temporary_path(target);
  }
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return write_error(errno);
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
  fs::path tmp;
  int created = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = unique_temporary_path(target);
    // A new file gets the mode the umask leaves, as any program's new file does.
    created = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (created >= 0 || errno != EEXIST) break;
  }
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
