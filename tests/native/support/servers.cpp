/*
 * Runs helper programs for network tests and supplies the loopback sockets, ports and files they
 * need. A start function builds a command line, has ServerProcess fork it into its own process
 * group, and returns a Server only after a connection to its port succeeded. httpbin's port is
 * read back from its log, while the others get one from free_port and up to three attempts.
 * Destroying the Server ends the process, so the caller keeps it for as long as it talks to the
 * server. run_program is the blocking counterpart for commands that end by themselves.
 */
#include "support/servers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

namespace zembra::testing {
namespace {

using namespace std::chrono_literals;

// argv as exec wants it; built before fork so the child only execs.
struct Argv {
  // The pointers refer to this object's own copies of the strings. A copied Argv would still point
  // into its source, so build it in place and leave `strings` unchanged afterwards.
  explicit Argv(const std::vector<std::string>& args) : strings(args) {
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  std::vector<std::string> strings;
  std::vector<char*> pointers;
};

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace

bool in_ci() {
  const char* ci = std::getenv("CI");
  // Unset, empty, "0" and "false" count as off. The comparison is exact, so "False" or "no" counts
  // as on.
  return ci && *ci && std::string_view(ci) != "0" && std::string_view(ci) != "false";
}

bool program_available(const std::string& program) {
  if (!executable(program)) return false;
  if (program == kPython) {
    // The probe starts a Python interpreter, so its answer is kept for the rest of the test
    // process.
    static const bool httpbin = run_program({kPython, "-c", "import httpbin.core"}).has_value();
    return httpbin;
  }
  return true;
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const fs::path& log,
                             std::chrono::seconds lifetime)
    : log_(log) {
  // With the default lifetime the command starts "/usr/bin/timeout -s KILL 300". The limit
  // therefore holds even when this process dies without running destructors, and pid_ is the id of
  // timeout, not of the server.
  std::vector<std::string> full = {"/usr/bin/timeout", "-s", "KILL",
                                   std::to_string(lifetime.count())};
  full.insert(full.end(), argv.begin(), argv.end());
  Argv args(full);
  // Also made before fork: a child of a threaded process may find the allocator's lock held.
  std::string log_path = log.string();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // Truncating gives a second attempt with the same log path an empty log.
    int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (in >= 0) ::dup2(in, 0);
    ::execv(args.pointers[0], args.pointers.data());
    ::_exit(127);
  }
  if (pid_ > 0) ::setpgid(pid_, pid_);  // also from here, so a kill right away hits the group
}

ServerProcess::~ServerProcess() {
  // After a failed fork pid_ is -1, and kill(-pid_) would signal process 1.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  // 150 polls 20 ms apart give the group about three seconds to end on SIGTERM before SIGKILL and
  // a blocking wait.
  for (int i = 0; i < 150; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      ::kill(-pid_, SIGKILL);  // anything of the group still there
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

// waitpid gives 0 while the child lives. The first call after its end reaps it and later ones
// return -1, so the answer stays false.
bool ServerProcess::running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

std::string ServerProcess::log_text() const { return read_file(log_); }

TempDir::TempDir() {
  std::random_device random;
  path_ = fs::temp_directory_path() /
          ("zembra-http-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a file system error from being thrown out of the destructor.
  fs::remove_all(path_, ec);
}

// Binds to port 0 so that the kernel picks a port, reads the number back and closes the socket.
// Another process may take the port from then on, which is why start_on_free_port retries. Returns
// 0 when bind or getsockname fails.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// The open, bound descriptor is what holds the port. port_ stays 0 when a step fails.
RefusedPort::RefusedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port_ = ntohs(addr.sin_port);
}

RefusedPort::~RefusedPort() {
  if (fd_ >= 0) ::close(fd_);
}

// `port` is written only on success, and the caller then owns the descriptor and has to close it.
int listen_on_loopback(int& port, int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// Makes a new socket and connects every 20 ms. `host` must be a numeric address, as inet_pton
// resolves no names, and a wait of zero makes no attempt.
bool wait_for_port(const std::string& host, int port, std::chrono::milliseconds wait) {
  auto until = std::chrono::steady_clock::now() + wait;
  bool v6 = host.find(':') != std::string::npos;
  while (std::chrono::steady_clock::now() < until) {
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc;
    if (v6) {
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_port = htons(static_cast<std::uint16_t>(port));
      ::inet_pton(AF_INET6, host.c_str(), &addr.sin6_addr);
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<std::uint16_t>(port));
      ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ::close(fd);
    if (rc == 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that can't be opened gives an empty string, so a log can be polled before the child has
// created it.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Server::address() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

std::string Server::url(std::string_view path) const {
  // `path` is appended as it is and has to bring its own leading slash.
  return scheme + "://" + address() + std::string(path);
}

std::optional<Server> start_httpbin(const fs::path& dir) {
  Server server;
  server.host = "127.0.0.1";
  fs::path log = dir / "httpbin.log";
  server.process = std::make_unique<ServerProcess>(
      std::vector<std::string>{kPython, "-m", "httpbin.core", "--host", "127.0.0.1", "--port", "0"},
      log);
  // Port 0: the server picks a free port and names it in its start-up line.
  static const std::regex kRunning(R"(Running on http://127\.0\.0\.1:(\d+))");
  auto until = std::chrono::steady_clock::now() + 30s;
  // Checking the process as well ends the wait early when httpbin exits at once.
  while (std::chrono::steady_clock::now() < until && server.process->running()) {
    std::smatch m;
    std::string text = read_file(log);
    if (std::regex_search(text, m, kRunning)) {
      server.port = std::stoi(m[1]);
      if (wait_for_port(server.host, server.port)) return server;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "httpbin did not start:\n" << read_file(log);
  return std::nullopt;
}

bool make_self_signed_cert(const fs::path& dir) {
  // -nodes leaves the key without a passphrase, so a server can load it unattended. start_nghttpd
  // expects exactly these two file names.
  return run_program({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                      (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "1",
                      "-subj", "/CN=localhost", "-addext",
                      "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"})
      .has_value();
}

namespace {

// Starts a server on a port picked here and waits for it; tries another port when the first
// was taken in the meantime.
std::optional<Server> start_on_free_port(
    const std::string& name, const std::string& host, const fs::path& log,
    const std::function<std::vector<std::string>(int port)>& argv) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Declared inside the loop, so a failed attempt's process is stopped before the next one
    // starts.
    Server server;
    server.host = host;
    server.port = free_port();
    server.process = std::make_unique<ServerProcess>(argv(server.port), log);
    auto until = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < until && server.process->running()) {
      // The short wait returns to the loop condition often, so a process that quit is noticed well
      // before the 15 seconds are over.
      if (wait_for_port(host, server.port, 100ms)) return server;
    }
  }
  ADD_FAILURE() << name << " did not start:\n" << read_file(log);
  return std::nullopt;
}

}  // namespace

std::optional<Server> start_nghttpd(const fs::path& dir, const fs::path& docroot, bool tls,
                                    const std::string& host) {
  // The flag becomes 1 or 0, which gives the TLS and the plain server separate logs in a shared
  // folder.
  auto server = start_on_free_port(
      "nghttpd", host, dir / ("nghttpd-" + std::to_string(tls) + ".log"), [&](int port) {
        std::vector<std::string> argv = {kNghttpd, "-a", host, "-d", docroot.string()};
        if (!tls) argv.push_back("--no-tls");
        // nghttpd takes port, key and certificate as positional arguments in this order.
        argv.push_back(std::to_string(port));
        if (tls) {
          argv.push_back((dir / "key.pem").string());
          argv.push_back((dir / "cert.pem").string());
        }
        return argv;
      });
  if (server) server->scheme = tls ? "https" : "http";
  return server;
}

std::optional<Server> start_tinyproxy(const fs::path& dir, const std::string& extra) {
  return start_on_free_port("tinyproxy", "127.0.0.1", dir / "tinyproxy.log", [&](int port) {
    // Written inside the callback because each attempt has a new port, and the file must exist
    // before tinyproxy starts.
    fs::path conf = dir / "tinyproxy.conf";
    write_file(conf, "Port " + std::to_string(port) +
                         "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\nAllow 127.0.0.1\n"
                         "LogLevel Info\n" +
                         extra);
    // -d keeps tinyproxy in the foreground, where its ServerProcess can watch and stop it.
    return std::vector<std::string>{kTinyproxy, "-d", "-c", conf.string()};
  });
}

std::optional<Server> start_microsocks(const fs::path& dir) {
  return start_on_free_port("microsocks", "127.0.0.1", dir / "microsocks.log", [&](int port) {
    return std::vector<std::string>{kMicrosocks, "-i", "127.0.0.1", "-p", std::to_string(port)};
  });
}

std::optional<std::string> run_program(const std::vector<std::string>& argv) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 makes on
  // descriptor 1 doesn't carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  Argv args(argv);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 2);
    }
    ::execv(args.pointers[0], args.pointers.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent's write end had to be closed first, or read would never see the end of the output.
  // Reading comes before waitpid because a child that fills the pipe would otherwise block
  // forever.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A signal, a non-zero exit and the 127 of a failed exec all give nothing. A successful run
  // without output gives an empty string, which is still a value.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace zembra::testing
