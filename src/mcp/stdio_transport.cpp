#include "mcp/session_core.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/start_dir.hpp>
#include <boost/process/v2/stdio.hpp>
#include <boost/process/v2/environment.hpp>
// Boost 1.81's header-only mode leaves out the definition of process_environment's set-up.
#include <boost/process/v2/impl/environment.ipp>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <future>
#include <map>

#include "http/url.hpp"
#include "lib/json_parse.hpp"
#include "lib/json_text.hpp"
#include "lib/os_error.hpp"
#include "lib/secret_mask.hpp"
#include "lib/text.hpp"
#include "mcp/process_group.hpp"

extern char** environ;

namespace zembra::mcp {
namespace {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
using Fail = std::unexpected<std::string>;

// Closes every descriptor from `low` to `high`; async-signal-safe.
void close_descriptors(int low, int high) {
  if (low > high) return;
  if (::close_range(static_cast<unsigned>(low), static_cast<unsigned>(high), 0) == 0) return;
  rlimit limit{};
  int last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                 ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - 1
                 : 65535;
  for (int fd = low; fd <= std::min(high, last); ++fd) ::close(fd);
}

// In the child, between fork and exec (after its standard streams were put in place): its
// own process group, so that the whole tree it starts can be ended together; the default
// SIGPIPE the program itself ignores; nothing open but its three streams, so that it reads
// the end of its input once the program has gone, however the program ended; and, should it
// not read its input, ended with the program all the same.
struct ChildSetup {
  pid_t parent = ::getpid();

  template <class Launcher>
  bp::error_code on_exec_setup(Launcher& launcher, const bp::filesystem::path&, const char* const*) {
    if (::setpgid(0, 0) != 0) return bp::error_code(errno, boost::system::system_category());
    ::signal(SIGPIPE, SIG_DFL);
    // A stream that was already at its number was not duplicated and keeps close-on-exec.
    for (int fd = 0; fd <= 2; ++fd) ::fcntl(fd, F_SETFD, 0);
    // The launcher's own error report is close-on-exec and must stay until the exec.
    int keep = -1;
    for (int fd : launcher.fd_whitelist)
      if (fd > 2) keep = fd;
    if (keep < 0) {
      close_descriptors(3, INT_MAX);
    } else {
      close_descriptors(3, keep - 1);
      close_descriptors(keep + 1, INT_MAX);
    }
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
      return bp::error_code(errno, boost::system::system_category());
    // The program may have ended before the request above was made.
    if (::getppid() != parent) ::_exit(127);
    return {};
  }
};

// A pipe whose two ends are close-on-exec: the child gets only the end it is handed.
Status open_pipe(int (&ends)[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) return Fail(os_error_text(errno));
  return {};
}

// `name` found on `path` as execvp would, or `name` itself when it holds a slash.
std::string find_program(const std::string& name, std::string_view path) {
  if (name.find('/') != std::string::npos) return name;
  while (true) {
    std::size_t colon = path.find(':');
    std::string dir(path.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return {};
}

void write_next(const SessionPtr& s) {
  if (s->writes_.empty()) {
    s->writing_ = false;
    return;
  }
  s->writing_ = true;
  asio::async_write(*s->stdin_, asio::buffer(s->writes_.front().first),
                    [s](const boost::system::error_code& ec, std::size_t) {
                      auto done = std::move(s->writes_.front().second);
                      s->writes_.pop_front();
                      if (ec)
                        done(fail("Could not write to the server process: " + os_error_text(ec.value())));
                      else
                        done({});
                      write_next(s);
                    });
}

void read_stdout(const SessionPtr& s);
void read_stderr(const SessionPtr& s);

void stdout_line(const SessionPtr& s, const std::string& line) {
  if (trim_ascii_space(line).empty()) return;
  Json value = parse_json_or_discarded(line);
  if (value.is_discarded()) return s->emit("stderr", "(stdout) " + line);
  dispatch_incoming(s, value);
}

void read_stdout(const SessionPtr& s) {
  s->stdout_->async_read_some(
      asio::buffer(s->stdout_buffer_), [s](const boost::system::error_code& ec, std::size_t n) {
        if (!s->closed())
          for (const std::string& line : s->stdout_lines_.feed({s->stdout_buffer_.data(), n}))
            stdout_line(s, line);
        if (!ec) return read_stdout(s);
        if (s->closed()) return;
        for (const std::string& line : s->stdout_lines_.finish()) stdout_line(s, line);
        if (s->closed()) return;
        s->close();
        s->emit("closed", "The server process exited");
      });
}

// Drained to its end whatever it holds, so a server never blocks on a full pipe; its lines
// are reported while the session is open.
void read_stderr(const SessionPtr& s) {
  s->stderr_->async_read_some(
      asio::buffer(s->stderr_buffer_), [s](const boost::system::error_code& ec, std::size_t n) {
        for (const std::string& line : s->stderr_lines_.feed({s->stderr_buffer_.data(), n}))
          if (!s->closed()) s->emit("stderr", line);
        if (!ec) return read_stderr(s);
        for (const std::string& line : s->stderr_lines_.finish())
          if (!s->closed()) s->emit("stderr", line);
      });
}

// The program's environment with the config's entries laid over it.
std::vector<std::string> child_environment(const http::HeaderList& extra, std::string& path) {
  std::map<std::string, std::string> env;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string name(entry.substr(0, eq));
    if (env.emplace(name, std::string(entry.substr(eq + 1))).second) order.push_back(name);
  }
  for (const auto& [name, value] : extra) {
    std::string trimmed(http::trim_unicode_space(name));
    if (trimmed.empty() || trimmed.find('=') != std::string::npos) continue;
    if (env.insert_or_assign(trimmed, value).second) order.push_back(trimmed);
  }
  path = env.count("PATH") ? env["PATH"] : "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> out;
  for (const std::string& name : order) out.push_back(name + "=" + env[name]);
  return out;
}

}  // namespace

Result<SessionPtr> start_stdio(McpLoop& loop, const ConnectConfig& config, TrafficSink sink, milliseconds timeout) {
  auto argv = child_command(config);
  if (!argv) return Fail(argv.error());
  const std::string& command = argv->front();
  std::string path;
  std::vector<std::string> env = child_environment(config.env, path);
  std::string start_fail = "Could not start \"" + command + "\": ";
  std::string program = find_program(command, path);
  if (program.empty()) return Fail(start_fail + os_error_text(ENOENT));
  std::string given_cwd = config.cwd.value_or("");
  std::string cwd(http::trim_unicode_space(given_cwd));

  auto s = std::make_shared<Session>(loop, config.sessionId, std::move(sink), timeout, Kind::Stdio);
  asio::io_context& io = loop.io();
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  Status piped = open_pipe(in);
  if (piped) piped = open_pipe(out);
  if (piped) piped = open_pipe(err);
  if (!piped) {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      if (fd >= 0) ::close(fd);
    return Fail(start_fail + piped.error());
  }
  s->stdin_ = std::make_unique<asio::writable_pipe>(io, in[1]);
  s->stdout_ = std::make_unique<asio::readable_pipe>(io, out[0]);
  s->stderr_ = std::make_unique<asio::readable_pipe>(io, err[0]);
  asio::readable_pipe child_in(io, in[0]);
  asio::writable_pipe child_out(io, out[1]), child_err(io, err[1]);
  std::vector<std::string> args(argv->begin() + 1, argv->end());
  // Started from the loop's thread, which lives as long as the loop: the child is ended
  // when the thread that started it ends.
  std::promise<Result<pid_t>> spawned;
  asio::post(io, [&] {
    try {
      bp::process child(io, bp::filesystem::path(program), args,
                        bp::process_stdio{child_in, child_out, child_err},
                        bp::process_start_dir{bp::filesystem::path(cwd.empty() ? "." : cwd)},
                        bp::process_environment{env}, ChildSetup{});
      pid_t pid = child.id();
      loop.track_group(pid);
      child.detach();
      spawned.set_value(pid);
    } catch (const boost::system::system_error& e) {
      spawned.set_value(Fail(start_fail + os_error_text(e.code().value())));
    } catch (const std::exception& e) {
      spawned.set_value(Fail(start_fail + e.what()));
    }
  });
  Result<pid_t> pid = spawned.get_future().get();
  if (!pid) return Fail(pid.error());
  s->pid_ = *pid;
  {
    std::scoped_lock l(s->child_mutex_);
    s->child_running_ = true;
  }
  child_in.close();
  child_out.close();
  child_err.close();
  std::string note = "Started " + command + " ";
  std::string previous;
  for (std::size_t i = 0; i < config.args.size(); ++i) {
    if (i) note += " ";
    note += mask_argument(config.args[i], i ? std::string_view(config.args[i - 1]) : std::string_view());
  }
  note += " (pid " + std::to_string(s->pid_) + ")";
  s->emit("info", note);
  asio::post(io, [s] {
    read_stdout(s);
    read_stderr(s);
  });
  return s;
}

void post_stdio(const SessionPtr& s, const Json& message, PostDone done) {
  std::string line = json_text(message) + "\n";
  asio::post(s->loop_.io(), [s, line = std::move(line), done = std::move(done)]() mutable {
    s->writes_.emplace_back(std::move(line), std::move(done));
    if (!s->writing_) write_next(s);
  });
}

}  // namespace zembra::mcp
