#include "lib/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "lib/os_error.hpp"
#include "lib/text.hpp"

namespace zembra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStores[] = {"workspace", "history", "settings", "session"};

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

Result<std::string> read_whole_file(const fs::path& path, int& error) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    error = errno;
    return std::unexpected(os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = EISDIR;
    return std::unexpected(os_error_text(EISDIR));
  }
  std::string text;
  if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (auto bad = first_invalid_utf8(text)) {
    error = 0;
    return std::unexpected("stream did not contain valid UTF-8 (invalid byte at offset " +
                           std::to_string(*bad) + ")");
  }
  return text;
}

}  // namespace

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
  return std::unexpected("Could not create " + dir.string() + ": " + os_error_text(err));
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
    return std::unexpected("Could not write " + tmp.string() + ": " + os_error_text(err));
  };
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return write_error(errno);
  // An existing temporary file keeps its mode through O_TRUNC; the contents are private.
  ::fchmod(fd.get(), 0600);
  if (!write_all(fd.get(), data.data(), data.size())) return write_error(errno);
  // A rename before the data reaches the disk can leave an empty target after a crash.
  if (::fsync(fd.get()) != 0) return write_error(errno);
  if (fd.close() != 0) return write_error(errno);

  if (::rename(tmp.c_str(), target.c_str()) != 0)
    return std::unexpected("Could not save " + target.string() + ": " + os_error_text(errno));
  // The rename itself is durable only once the folder is flushed.
  Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

Status write_file_atomically(const fs::path& target, std::string_view data) {
  return write_file_atomically(
      target, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Result<fs::path> store_path(const fs::path& data_dir, std::string_view name) {
  for (std::string_view store : kStores)
    if (store == name) return data_dir / (std::string(name) + ".json");
  return std::unexpected("Unknown store: " + std::string(name));
}

Result<std::optional<std::string>> store_read(const fs::path& data_dir, std::string_view name) {
  auto path = store_path(data_dir, name);
  if (!path) return std::unexpected(path.error());
  int error = 0;
  auto text = read_whole_file(*path, error);
  if (text) return std::optional<std::string>(std::move(*text));
  if (error == ENOENT) return std::optional<std::string>();
  return std::unexpected("Could not read " + path->string() + ": " + text.error());
}

Status store_write(const fs::path& data_dir, std::string_view name, std::string_view contents) {
  auto path = store_path(data_dir, name);
  if (!path) return std::unexpected(path.error());
  return write_file_atomically(*path, contents);
}

Result<std::string> read_text_file(std::string_view path) {
  int error = 0;
  auto text = read_whole_file(fs::path(path), error);
  if (!text) return std::unexpected("Could not read " + std::string(path) + ": " + text.error());
  return text;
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
  auto fail = [&](int err) {
    return std::unexpected("Could not write " + std::string(path) + ": " + os_error_text(err));
  };
  Fd fd(::open(std::string(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return fail(errno);
  if (!write_all(fd.get(), bytes.data(), bytes.size())) return fail(errno);
  if (fd.close() != 0) return fail(errno);
  return {};
}

}  // namespace zembra
