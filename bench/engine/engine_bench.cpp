// Run by hand (bench/README.md): the HTTP engine against the curl command-line tool, both
// fetching the same URLs from a loopback server that this program starts in a child process.
//
//   engine_bench [--rounds N] [--small N] [--big N] [--big-mb N] [--type text|binary]
//   engine_bench --url URL [--rounds N] [--small N]   (the engine alone, against another server)
//   engine_bench --first URL [--cold 1] [--insecure 1] (a fresh process's first send)
//   engine_bench --fresh N [--big-mb N] [--type binary]  (one big GET in a fresh process, N rounds)
//   engine_bench --close 1 [--small N] [--rounds N]      (small GETs, a new connection each)
//   engine_bench --one URL                               (one GET and exit: --fresh runs this)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "http/engine.hpp"
#include "http/send_loop.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The bench's send loop, started on first use (a cold start makes its first send start it).
zembra::http::SendLoop& send_loop() {
  static zembra::http::SendLoop loop;
  return loop;
}

struct Config {
  std::string first_url;  // --first: time a fresh process's first send to this URL
  bool cold = false;      // --cold 1: without the send loop's warm-up
  bool insecure = false;  // --insecure 1: TLS verification off
  int rounds = 5;
  int small_count = 2000;
  int big_count = 20;
  std::size_t big_bytes = 50u << 20;
  bool binary = false;  // serve the big body as application/octet-stream (captured as base64)
  std::string url;      // when set: only the engine, small GETs of this URL
  int fresh = 0;        // --fresh N: N rounds of one big GET in a fresh process each
  bool close = false;   // --close 1: every small GET on a new connection
  std::string one_url;  // --one URL: one GET of URL, then exit
};

// --- The server: HTTP/1.1 with keep-alive, one thread per connection, bodies from memory. ---

bool send_all(int fd, const char* data, std::size_t size) {
  while (size) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void serve_connection(int fd, const std::string* small, const std::string* big, bool binary) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string pending;
  char buf[16384];
  while (true) {
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      pending.append(buf, static_cast<std::size_t>(n));
    }
    std::string head = pending.substr(0, end);
    pending.erase(0, end + 4);
    bool want_big = head.find(" /big ") != std::string::npos;
    const std::string& body = want_big ? *big : *small;
    std::string type = want_big && binary ? "application/octet-stream" : "text/plain";
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (!send_all(fd, reply.data(), reply.size()) || !send_all(fd, body.data(), body.size())) {
      ::close(fd);
      return;
    }
  }
}

[[noreturn]] void serve(int listener, const Config& config) {
  ::prctl(PR_SET_NAME, "bench-server");  // tells the server apart in a profile
  static const std::string small = "hello, bench\n";
  static std::string big;
  big.resize(config.big_bytes);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  while (true) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread(serve_connection, fd, &small, &big, config.binary).detach();
  }
}

// --- The two clients. ---

// CPU seconds this process has used so far, over all its threads (the server is another
// process, curl others still): the engine's own work, which the machine's load disturbs
// less than the wall clock.
double process_cpu_seconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

double engine_run(const std::string& url, int count, std::uint64_t* bytes,
                  std::vector<double>* cpu = nullptr, bool close = false) {
  using namespace zembra::http;
  SendRequest request;
  request.id = "bench";
  request.method = "GET";
  request.url = url;
  request.options.timeoutMs = 0;
  request.options.useCookies = false;
  if (close) request.headers = {{"Connection", "close"}};
  std::size_t trace_bytes = 0;
  Tracer tracer;
  tracer.id = "bench";
  // As the send command will: every trace becomes the JSON text of an event.
  tracer.sink = [&](const TraceEvent& e) { trace_bytes += to_json(e).dump().size(); };
  double cpu_start = process_cpu_seconds();
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    CancelSignal cancel;
    auto response = execute_request(send_loop(), request, nullptr, tracer, cancel);
    if (!response) {
      std::fprintf(stderr, "engine: %s\n", response.error().text.c_str());
      std::exit(1);
    }
    *bytes += response->size;
    if (std::getenv("ENGINE_BENCH_TIMES"))
      std::fprintf(stderr, "send: %.1f ms from sending to the last byte\n", response->timeMs);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (cpu) cpu->push_back(process_cpu_seconds() - cpu_start);
  return seconds;
}

// The CPU seconds (user and system) of a child that ended, from wait4.
double child_cpu_seconds(const rusage& use) {
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// Starts `args` and waits for it; returns its wall seconds, and its CPU seconds in `cpu`.
double run_child(std::vector<std::string> args, double* cpu) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  rusage use{};
  ::wait4(pid, &status, 0, &use);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  if (cpu) *cpu = child_cpu_seconds(use);
  return seconds;
}

double curl_run(const std::string& url, int count, std::vector<double>* cpu = nullptr,
                bool close = false) {
  std::vector<std::string> args = {"/usr/bin/curl", "-s", "--noproxy", "*", "-o", "/dev/null"};
  if (close) {
    args.push_back("-H");
    args.push_back("Connection: close");
  }
  // One output per URL, all to /dev/null; curl fetches them in order over one connection.
  for (int i = 0; i < count; ++i) {
    args.push_back(url);
    if (i + 1 < count) {
      args.push_back("-o");
      args.push_back("/dev/null");
    }
  }
  double used = 0;
  double seconds = run_child(std::move(args), &used);
  if (cpu) cpu->push_back(used);
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// `startup`: curl's time for a single small GET, which its figures include.
void report(const char* what, const std::vector<double>& engine, const std::vector<double>& curl,
            double startup) {
  double e = median(engine), c = median(curl);
  std::printf(
      "%-10s engine %.3f s (min %.3f, max %.3f)   curl %.3f s (min %.3f, max %.3f)   "
      "ratio %.2f; %.2f without curl's start-up\n",
      what, e, *std::min_element(engine.begin(), engine.end()),
      *std::max_element(engine.begin(), engine.end()), c,
      *std::min_element(curl.begin(), curl.end()), *std::max_element(curl.begin(), curl.end()),
      e / c, e / (c - startup));
}

// CPU seconds (user and system, every thread) of the two sides, medians over the rounds.
// `startup`: curl's CPU seconds for a single small GET, which its figures include.
void report_cpu(const char* what, const std::vector<double>& engine,
                const std::vector<double>& curl, double startup) {
  double e = median(engine), c = median(curl);
  std::printf(
      "%-10s CPU: engine %.1f ms (min %.1f)   curl %.1f ms (min %.1f)   ratio %.2f; "
      "%.2f without curl's start-up\n",
      what, e * 1000, *std::min_element(engine.begin(), engine.end()) * 1000, c * 1000,
      *std::min_element(curl.begin(), curl.end()) * 1000, e / c, e / (c - startup));
}

void print_load() {
  double load[3] = {};
  if (::getloadavg(load, 3) == 3)
    std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  Config config;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--rounds")
      config.rounds = std::atoi(argv[i + 1]);
    else if (flag == "--small")
      config.small_count = std::atoi(argv[i + 1]);
    else if (flag == "--big")
      config.big_count = std::atoi(argv[i + 1]);
    else if (flag == "--big-mb")
      config.big_bytes = std::size_t(std::atoi(argv[i + 1])) << 20;
    else if (flag == "--type")
      config.binary = std::string(argv[i + 1]) == "binary";
    else if (flag == "--url")
      config.url = argv[i + 1];
    else if (flag == "--first")
      config.first_url = argv[i + 1];
    else if (flag == "--cold")
      config.cold = std::string(argv[i + 1]) == "1";
    else if (flag == "--insecure")
      config.insecure = std::string(argv[i + 1]) == "1";
    else if (flag == "--fresh")
      config.fresh = std::atoi(argv[i + 1]);
    else if (flag == "--close")
      config.close = std::string(argv[i + 1]) == "1";
    else if (flag == "--one")
      config.one_url = argv[i + 1];
  }
  if (!config.one_url.empty()) {
    // What --fresh times: a process that makes one send and ends, as curl does.
    std::uint64_t bytes = 0;
    engine_run(config.one_url, 1, &bytes);
    return 0;
  }
  if (!config.first_url.empty()) {
    // The first send of a fresh process against a later one, each on a new connection
    // ("Connection: close"), with or without the start-up's warm-up of the send loop.
    if (!config.cold) {
      send_loop().warm_up();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    using namespace zembra::http;
    SendRequest request;
    request.id = "first";
    request.method = "GET";
    request.url = config.first_url;
    request.headers = {{"Connection", "close"}};
    request.options.useCookies = false;
    request.options.verifyTls = !config.insecure;
    double ms[2];
    for (double& m : ms) {
      CancelSignal cancel;
      auto start = Clock::now();
      auto response = execute_request(send_loop(), request, nullptr, Tracer{}, cancel);
      m = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (!response) {
        std::fprintf(stderr, "engine: %s\n", response.error().text.c_str());
        return 1;
      }
    }
    std::printf("%s: first send %.2f ms, second send (also a new connection) %.2f ms\n",
                config.cold ? "cold" : "warmed up", ms[0], ms[1]);
    return 0;
  }
  if (!config.url.empty()) {
    std::uint64_t bytes = 0;
    engine_run(config.url, 50, &bytes);  // warm-up
    std::vector<double> runs;
    for (int round = 0; round < config.rounds; ++round)
      runs.push_back(engine_run(config.url, config.small_count, &bytes));
    std::sort(runs.begin(), runs.end());
    std::printf("engine alone: %d GETs of %s, median %.3f s (min %.3f, max %.3f), %.4f ms per GET\n",
                config.small_count, config.url.c_str(), runs[runs.size() / 2], runs.front(),
                runs.back(), runs[runs.size() / 2] * 1000 / config.small_count);
    return 0;
  }

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 128) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("listen");
    return 1;
  }
  // The server runs in its own process, forked before any thread or libcurl exists here.
  pid_t server = ::fork();
  if (server == 0) serve(listener, config);
  ::close(listener);

  std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  std::string small = base + "/small", big = base + "/big";
  std::printf("server %s; %d rounds; %d small GETs; %d GETs of %zu MB (%s)\n", base.c_str(),
              config.rounds, config.small_count, config.big_count, config.big_bytes >> 20,
              config.binary ? "application/octet-stream" : "text/plain");

  print_load();
  std::uint64_t bytes = 0;
  if (config.fresh) {
    // One big GET in a fresh process each: this program started again with --one, and curl.
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
      std::perror("readlink /proc/self/exe");
      return 1;
    }
    self[n] = 0;
    run_child({self, "--one", big}, nullptr);  // warm-up: page cache, the server's threads
    curl_run(big, 1);
    std::vector<double> ew, cw, ec, cc;
    for (int round = 0; round < config.fresh; ++round) {
      double cpu = 0;
      auto engine = [&] {
        ew.push_back(run_child({self, "--one", big}, &cpu));
        ec.push_back(cpu);
      };
      if (round % 2 == 0) engine();
      cw.push_back(curl_run(big, 1, &cc));
      if (round % 2 == 1) engine();
    }
    report("fresh big", ew, cw, 0);
    report_cpu("fresh big", ec, cc, 0);
    print_load();
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    return 0;
  }

  engine_run(small, 50, &bytes);  // warm-up: libcurl's init, page cache, the server's threads
  curl_run(small, 50);

  std::vector<double> es, cs, eb, cb, c1, c1_cpu, es_cpu, cs_cpu, eb_cpu, cb_cpu;
  const bool close = config.close;
  auto engine_small = [&] {
    es.push_back(engine_run(small, config.small_count, &bytes, &es_cpu, close));
  };
  auto curl_small = [&] { cs.push_back(curl_run(small, config.small_count, &cs_cpu, close)); };
  auto engine_big = [&] { eb.push_back(engine_run(big, config.big_count, &bytes, &eb_cpu)); };
  auto curl_big = [&] { cb.push_back(curl_run(big, config.big_count, &cb_cpu)); };
  for (int round = 0; round < config.rounds; ++round) {
    c1.push_back(curl_run(small, 1, &c1_cpu));
    // Alternate who goes first, so neither always meets a warmer machine.
    if (round % 2 == 0) {
      engine_small();
      curl_small();
      if (config.big_count) engine_big(), curl_big();
    } else {
      curl_small();
      engine_small();
      if (config.big_count) curl_big(), engine_big();
    }
  }
  double startup = median(c1);
  double startup_cpu = median(c1_cpu);
  std::printf("curl with one small GET (its start-up): %.3f s, CPU %.1f ms\n", startup,
              startup_cpu * 1000);
  const char* small_name = close ? "new conn." : "small GETs";
  report(small_name, es, cs, startup);
  report_cpu(small_name, es_cpu, cs_cpu, startup_cpu);
  if (config.big_count) {
    report("big GETs", eb, cb, startup);
    report_cpu("big GETs", eb_cpu, cb_cpu, startup_cpu);
    std::printf("big GETs: the engine's CPU time %.1f ms a send (median over rounds)\n",
                median(eb_cpu) * 1000 / config.big_count);
  }
  print_load();

  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  return 0;
}
