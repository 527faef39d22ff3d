#include "app/instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "app/startup.hpp"
#include "lib/files.hpp"
#include "lib/os_error.hpp"

namespace zembra {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kPresent = "present";
constexpr std::string_view kPresented = "presented\n";
constexpr std::string_view kClosing = "closing\n";
// A request or answer longer than this is not ours.
constexpr std::size_t kMaxLine = 1024;
// How often a later start looks again while the owner starts or closes.
constexpr std::chrono::milliseconds kRetryPause{100};

int open_lock_file(const fs::path& path, int flags) {
  return ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
}

std::optional<pid_t> recorded_pid(int fd) {
  char text[32] = {};
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return std::nullopt;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  if (end == text || *end != '\n' || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Runs `use` with the socket address of `dir`/kHandOverSocketName. A path too long for an
// address is reached through the folder's descriptor instead, so a deep data folder still works.
int with_socket_address(const fs::path& dir, const std::function<int(const sockaddr_un&)>& use) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (dir / kHandOverSocketName).string();
  UniqueFd folder;
  if (path.size() >= sizeof addr.sun_path) {
    folder.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return -1;
    path = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + kHandOverSocketName;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return use(addr);
}

std::optional<ucred> peer_of(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return std::nullopt;
  return cred;
}

bool send_all_now(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What the owner said to one request.
struct OwnerReply {
  enum class Kind { Presented, Closing, Unreachable, Silent } kind = Kind::Unreachable;
  std::optional<pid_t> pid;  // the owner's, as its socket tells
};

// Connects to the owner's socket, asks it to present its main window, and waits for its answer
// until `deadline`. Unreachable: no socket (yet), none listening, another user's, or the
// connection closed before an answer.
OwnerReply ask_owner(const fs::path& dir, std::string_view startup_id, Clock::time_point deadline) {
  OwnerReply reply;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return reply;
  int connected = with_socket_address(dir, [&](const sockaddr_un& addr) {
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  });
  // A full backlog (EAGAIN) is an owner that takes no connection: the next try may get in.
  if (connected != 0) return reply;
  auto peer = peer_of(fd.get());
  if (!peer || peer->uid != ::geteuid()) return reply;
  if (peer->pid > 0) reply.pid = peer->pid;
  std::string request(kPresent);
  if (!startup_id.empty()) request += " " + std::string(startup_id);
  request += "\n";
  if (!send_all_now(fd.get(), request)) return reply;

  std::string answer;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      reply.kind = OwnerReply::Kind::Silent;
      return reply;
    }
    pollfd p{fd.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return reply;
    if (ready <= 0) continue;
    char buffer[64];
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return reply;
    answer.append(buffer, static_cast<std::size_t>(n));
    if (answer == kPresented) reply.kind = OwnerReply::Kind::Presented;
    if (answer == kClosing) reply.kind = OwnerReply::Kind::Closing;
    if (reply.kind != OwnerReply::Kind::Unreachable || answer.find('\n') != std::string::npos ||
        answer.size() > kMaxLine)
      return reply;
  }
}

// A start-up id travels on one line between words: anything else is not passed on.
bool usable_startup_id(std::string_view id) {
  if (id.size() > kMaxLine / 2) return false;
  for (char c : id)
    if (c <= ' ' || c > '~') return false;
  return true;
}

}  // namespace

Result<std::variant<DataFolderLock, FolderInUse>> lock_data_folder(const fs::path& dir) {
  fs::path path = dir / kLockFileName;
  int fd = open_lock_file(path, O_RDWR | O_CREAT);
  if (fd < 0 && errno == ENOENT) {
    if (Status s = create_data_folder(dir); !s) return std::unexpected(s.error());
    fd = open_lock_file(path, O_RDWR | O_CREAT);
  }
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // A lock file this user may only read still excludes; where there is none and none can be
    // made, nothing can be written to the folder either.
    fd = open_lock_file(path, O_RDONLY);
    if (fd < 0 && (errno == ENOENT || errno == EACCES || errno == EROFS))
      return DataFolderLock({}, dir);
  }
  if (fd < 0)
    return std::unexpected("Could not lock " + path.string() + ": " + os_error_text(errno));
  UniqueFd lock(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return std::unexpected("Could not lock " + path.string() + ": " + os_error_text(errno));
  if (!S_ISREG(st.st_mode))
    return std::unexpected("Could not lock " + path.string() + ": not a regular file");
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return FolderInUse{recorded_pid(fd)};
    return std::unexpected("Could not lock " + path.string() + ": " + os_error_text(errno));
  }
  // The id only names the owner in a later start's message: a failed write changes nothing else.
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  return DataFolderLock(std::move(lock), dir);
}

std::string already_running_text(const fs::path& dir, std::optional<pid_t> pid) {
  std::string text = "Zembra is already running on " + dir.string();
  if (pid) text += " (process " + std::to_string(*pid) + ")";
  return text;
}

Result<HandOverListener> HandOverListener::open(const DataFolderLock& lock) {
  fs::path path = lock.dir() / kHandOverSocketName;
  auto failure = [&](int err) {
    return std::unexpected("Could not listen on " + path.string() + ": " + os_error_text(err));
  };
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && ::unlink(path.c_str()) != 0)
    return failure(errno);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return failure(errno);
  int bound = with_socket_address(lock.dir(), [&](const sockaddr_un& addr) {
    return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  });
  if (bound != 0) return failure(errno);
  // The folder is the user's alone already; the socket says so too.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 16) != 0) return failure(errno);
  return HandOverListener(std::move(fd));
}

std::optional<UniqueFd> HandOverListener::accept() {
  for (;;) {
    int c = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return std::nullopt;
    }
    UniqueFd connection(c);
    auto peer = peer_of(c);
    if (peer && peer->uid == ::geteuid()) return connection;
  }
}

HandOverRequest::Progress HandOverRequest::read_from(int fd) {
  for (;;) {
    char buffer[256];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::More;
    if (n <= 0) return Progress::Failed;
    text_.append(buffer, static_cast<std::size_t>(n));
    std::size_t end = text_.find('\n');
    if (end == std::string::npos) {
      if (text_.size() > kMaxLine) return Progress::Failed;
      continue;
    }
    std::string_view line = std::string_view(text_).substr(0, end);
    if (line == kPresent) return Progress::Complete;
    if (!line.starts_with(std::string(kPresent) + " ")) return Progress::Failed;
    std::string_view id = line.substr(kPresent.size() + 1);
    if (!usable_startup_id(id)) return Progress::Failed;
    startup_id_ = id;
    return Progress::Complete;
  }
}

void answer_hand_over(int fd, HandOverAnswer answer) {
  send_all_now(fd, answer == HandOverAnswer::Presented ? kPresented : kClosing);
}

Result<StartDecision> claim_data_folder(const fs::path& dir, std::string_view startup_id,
                                        std::chrono::milliseconds wait) {
  if (!usable_startup_id(startup_id)) startup_id = {};
  auto deadline = Clock::now() + wait;
  std::optional<pid_t> pid;
  bool closing = false;
  for (;;) {
    auto held = lock_data_folder(dir);
    if (!held) return std::unexpected(held.error());
    if (auto* lock = std::get_if<DataFolderLock>(&*held))
      return StartDecision{std::move(*lock), 0, {}};
    if (auto recorded = std::get<FolderInUse>(*held).pid) pid = recorded;

    OwnerReply reply = ask_owner(dir, startup_id, deadline);
    if (reply.pid) pid = reply.pid;
    if (reply.kind == OwnerReply::Kind::Presented)
      return StartDecision{
          std::nullopt, 0,
          already_running_text(dir, pid) + ": its window was brought to the front"};
    if (reply.kind == OwnerReply::Kind::Closing) closing = true;
    if (reply.kind == OwnerReply::Kind::Silent || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::min<Clock::duration>(kRetryPause, deadline - Clock::now()));
  }
  // The owner may have ended during the last wait.
  auto held = lock_data_folder(dir);
  if (!held) return std::unexpected(held.error());
  if (auto* lock = std::get_if<DataFolderLock>(&*held))
    return StartDecision{std::move(*lock), 0, {}};
  return StartDecision{std::nullopt, kExitFatal,
                       already_running_text(dir, pid) +
                           (closing ? " and is still closing: start it again once it has ended"
                                    : " but does not answer")};
}

}  // namespace zembra
