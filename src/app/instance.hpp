// One running program per data folder. Each process keeps every store in memory and writes
// its whole copy, so two on one folder would each undo what the other saved: the process that
// holds the folder's lock is the only one that starts; a later start asks it, over a socket
// beside the lock, to bring its main window to the front, and ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/result.hpp"
#include "lib/unique_fd.hpp"

namespace zembra {

inline constexpr char kLockFileName[] = "zembra.lock";
inline constexpr char kHandOverSocketName[] = "zembra.sock";
// How long a later start waits for the running program: for its answer, or for it to make its
// socket while it starts or to end while it closes. Then it says so and ends.
inline constexpr std::chrono::milliseconds kHandOverWait{10000};

// This process's hold on a data folder: an advisory lock (flock) on its kLockFileName, which
// the kernel releases when the process ends however it ends (a crash, kill -9). The descriptor
// is close-on-exec, so no child process keeps the folder. An empty lock holds nothing.
class DataFolderLock {
 public:
  DataFolderLock() = default;
  DataFolderLock(UniqueFd fd, std::filesystem::path dir)
      : fd_(std::move(fd)), dir_(std::move(dir)) {}

  const std::filesystem::path& dir() const { return dir_; }

 private:
  UniqueFd fd_;
  std::filesystem::path dir_;
};

// The data folder is another process's: its id when it wrote it into the lock file.
struct FolderInUse {
  std::optional<pid_t> pid;
};

// Takes the data folder `dir` for this process, creating it first (as `create_data_folder`)
// when it is missing, and writes this process's id into the lock file. Answers the lock, or who
// holds it; two locks of one folder in one process exclude each other too. A folder this user
// cannot write to gives a lock that holds nothing: no store can be written there either. Fails
// with "Could not lock {path}: {reason}" (also for a link or anything but a regular file at the
// lock file's name) or `create_data_folder`'s error.
Result<std::variant<DataFolderLock, FolderInUse>> lock_data_folder(
    const std::filesystem::path& dir);

// "Zembra is already running on {dir} (process {pid})", without the parenthesis when the id is
// not known.
std::string already_running_text(const std::filesystem::path& dir, std::optional<pid_t> pid);

// The running program's end of the hand-over: a Unix socket named kHandOverSocketName in the
// data folder, mode 0600. Its descriptor is non-blocking and close-on-exec; the owner watches it
// for connections.
class HandOverListener {
 public:
  // Listens in the folder of `lock`, in place of the socket an earlier owner left (it ended:
  // this process holds the lock). Anything but a socket at that name is left alone, and the
  // listen fails. Fails with "Could not listen on {path}: {reason}".
  static Result<HandOverListener> open(const DataFolderLock& lock);

  int fd() const { return fd_.get(); }
  // The next waiting connection from a process of this user, non-blocking and close-on-exec;
  // another user's are closed unread. Nothing once none waits.
  std::optional<UniqueFd> accept();

 private:
  explicit HandOverListener(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// A later start's request, read from its connection as it arrives.
class HandOverRequest {
 public:
  enum class Progress { More, Complete, Failed };
  // Reads what the connection holds now, without waiting. Failed: the peer went before its
  // request was whole, or sent something else.
  Progress read_from(int fd);
  // The desktop's start-up id (or activation token) the later start was given; empty when none.
  const std::string& startup_id() const { return startup_id_; }

 private:
  std::string text_;
  std::string startup_id_;
};

enum class HandOverAnswer { Presented, Closing };
// Answers a request: the main window was brought to the front, or the program is closing. Never
// waits, never raises SIGPIPE; a peer that went is no error.
void answer_hand_over(int fd, HandOverAnswer answer);

// What start-up does with its data folder: start with the lock, or end with `exit_code` after
// writing `line` to standard error.
struct StartDecision {
  std::optional<DataFolderLock> lock;
  int exit_code = 0;
  std::string line;
};

// Takes the data folder, or hands over to the program running on it: asks it to bring its main
// window to the front (passing `startup_id`, which may be empty) and ends with 0 once it has.
// Until `wait` has passed it tries again while the owner has no socket yet (it is starting) or
// is closing, and takes the folder when the owner ends meanwhile. Then it ends with
// kExitFatal: the owner "does not answer", or "is closing". Fails as `lock_data_folder`.
Result<StartDecision> claim_data_folder(const std::filesystem::path& dir,
                                        std::string_view startup_id,
                                        std::chrono::milliseconds wait);

}  // namespace zembra
