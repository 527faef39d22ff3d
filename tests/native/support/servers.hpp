// Real servers for the network tests, started on loopback by the tests and stopped by them:
// httpbin, nghttpd (HTTP/2 over TLS and h2c), tinyproxy and microsocks.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zembra::testing {

namespace fs = std::filesystem;

inline constexpr const char* kPython = "/usr/bin/python3";
inline constexpr const char* kNghttpd = "/usr/sbin/nghttpd";
inline constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";
inline constexpr const char* kMicrosocks = "/usr/bin/microsocks";
inline constexpr const char* kOpenssl = "/usr/bin/openssl";
inline constexpr const char* kCurl = "/usr/bin/curl";

// True when `program` is an executable file; for python, also that httpbin imports.
bool program_available(const std::string& program);

// True when the CI variable is set: a missing server program is then a failure, not a skip.
bool in_ci();

// Skips the test when `program` is missing, or fails it under CI.
#define ZEMBRA_REQUIRE_PROGRAM(program)                                                     \
  do {                                                                                      \
    if (!::zembra::testing::program_available(program)) {                                   \
      if (::zembra::testing::in_ci()) FAIL() << (program) << " is missing (scripts/setup)"; \
      GTEST_SKIP() << (program) << " is missing; scripts/setup installs it";                \
    }                                                                                       \
  } while (0)

// A child process in its own process group, whose output goes to a log file. The group is
// killed when the object goes away, and by /usr/bin/timeout after `lifetime` in any case, so a
// crashed test leaves nothing running for long.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& argv, const fs::path& log,
                std::chrono::seconds lifetime = std::chrono::seconds(300));
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool running() const;
  std::string log_text() const;

 private:
  pid_t pid_ = -1;
  fs::path log_;
};

// A fresh folder under the temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// A TCP port on 127.0.0.1 that refuses connections for as long as the object lives: a socket
// bound to it that does not listen. Unlike a port that was free a moment ago, no other process
// (a test beside this one) can start listening there meanwhile.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A listening socket on 127.0.0.1 at a port of its own, which is written to `port`; -1 when
// none could be made.
int listen_on_loopback(int& port, int backlog = 64);

// Waits until something accepts connections on the port; false after `wait`.
bool wait_for_port(const std::string& host, int port,
                   std::chrono::milliseconds wait = std::chrono::seconds(15));

void write_file(const fs::path& path, std::string_view bytes);
std::string read_file(const fs::path& path);

// A running server: its process and its base URL ("http://127.0.0.1:PORT").
struct Server {
  std::unique_ptr<ServerProcess> process;
  std::string host;
  int port = 0;
  std::string scheme = "http";

  std::string url(std::string_view path = "/") const;
  std::string address() const;  // "127.0.0.1:PORT", "[::1]:PORT"
};

// httpbin on 127.0.0.1, on a port it picks itself. Nothing when it did not come up (the
// reason goes to the test's failure).
std::optional<Server> start_httpbin(const fs::path& dir);

// A self-signed certificate for localhost and 127.0.0.1 (key.pem, cert.pem in `dir`).
bool make_self_signed_cert(const fs::path& dir);

// nghttpd serving `docroot`: over TLS with the certificate in `dir`, or h2c when `tls` is off.
std::optional<Server> start_nghttpd(const fs::path& dir, const fs::path& docroot, bool tls,
                                    const std::string& host = "127.0.0.1");

// tinyproxy (plain proxy and CONNECT) and microsocks (SOCKS5), on 127.0.0.1. tinyproxy's
// configuration is written in `dir`, with the lines of `extra` after it (for one that asks
// for a password: "BasicAuth user password\n").
std::optional<Server> start_tinyproxy(const fs::path& dir, const std::string& extra = {});
std::optional<Server> start_microsocks(const fs::path& dir);

// Runs a program to its end and answers its standard output; nothing when it failed.
std::optional<std::string> run_program(const std::vector<std::string>& argv);

}  // namespace zembra::testing
