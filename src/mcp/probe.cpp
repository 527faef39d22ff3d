/*
 * Looks for MCP servers on this computer by trying a list of ports. probe_each shares the ports
 * among worker threads, and probe_port takes one port through a plain connect, an initialize POST
 * to two paths, and last a GET for the older event stream. The first step that recognises a server
 * gives the port's single record. One deadline is passed down through all steps, and run and
 * port_open shorten their own waits to what is left of it. Failures give no record and are not
 * reported.
 */
#include "mcp/probe.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "http/transfer.hpp"
#include "lib/json.hpp"
#include "lib/json_parse.hpp"
#include "lib/text.hpp"

namespace zembra::mcp {
namespace {

using Deadline = ProbeClock::time_point;

// These are upper limits for one step; ms_left lowers them as the deadline comes near.
constexpr long kRequestTimeoutMs = 1500;
constexpr long kLegacyFirstChunkMs = 1200;
constexpr int kConnectCheckMs = 250;

// What is left until `deadline`, at most `cap`, in whole milliseconds; 0 once it has passed.
long ms_left(Deadline deadline, long cap) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ProbeClock::now()).count();
  // With 400 ms left and a cap of 1500 this gives 400; 30 ms past the deadline, the -30 becomes 0.
  return std::clamp<long>(static_cast<long>(left), 0, cap);
}

// Whether something accepts connections on the port within the check's time.
bool port_open(std::uint16_t port, Deadline deadline) {
  // Non-blocking, so that connect returns at once and the wait can be limited by poll.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!open && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    // With no time left the wait is 0, and poll only looks at the present state.
    if (::poll(&p, 1, static_cast<int>(ms_left(deadline, kConnectCheckMs))) == 1) {
      int error = 0;
      socklen_t len = sizeof error;
      // A refused connection also wakes poll, so the socket's own error tells success from
      // failure.
      open = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
  }
  ::close(fd);
  return open;
}

// Header values with control or non-ASCII bytes are ignored. This matters for the session id,
// which is sent back in a header line.
bool visible(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return c == '\t' || (u >= 0x20 && u <= 0x7E);
  });
}

// One request over libcurl, with the body handed over chunk by chunk until `on_chunk` says
// it has seen enough.
struct Probe {
  long status = 0;
  std::string content_type;
  std::optional<std::string> session;
  std::string body;
  std::size_t received = 0;  // head and body
  // Set by on_chunk when it stops the transfer because it has its answer; run needs it to tell
  // that stop from a real failure.
  bool decided = false;
  std::function<bool(Probe&)> on_chunk;  // true: stop reading

  // Counts `n` more bytes; false once the reply is longer than a probe reads.
  bool take(std::size_t n) {
    received += n;
    return received <= kMaxProbeReplyBytes;
  }
};

// Performs one blocking request and fills p. True means the reply was read to its end or on_chunk
// got its answer; false covers no time left, a transfer error and a reply over the size limit.
bool run(Probe& p, const std::string& url, const char* method,
         const std::vector<std::string>& headers, const std::string* body, long timeout_ms,
         Deadline deadline) {
  timeout_ms = ms_left(deadline, timeout_ms);
  // Must return here, because curl takes a timeout of 0 as no timeout at all.
  if (timeout_ms <= 0) return false;
  http::init_curl_once();
  CURL* h = curl_easy_init();
  if (!h) return false;
  curl_slist* list = nullptr;
  for (const std::string& line : headers) list = curl_slist_append(list, line.c_str());
  // Only the probe's own headers go out: not even libcurl's default Accept.
  if (std::none_of(headers.begin(), headers.end(), [](const std::string& l) { return l.starts_with("Accept:"); }))
    list = curl_slist_append(list, "Accept:");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
  if (std::string_view(method) == "GET") curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  if (body) {
    // Curl keeps only the pointer, so the caller's string must live until the transfer is over.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  // An empty proxy makes curl ignore the proxy variables of the environment, which must not carry
  // requests for this computer elsewhere.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  // Probes run on several threads, where curl's signal-based timeouts must not be used.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &p);
  // The plus turns the lambda into a plain function pointer, which curl's variadic option call
  // needs.
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t n, void* self) -> size_t {
    auto* p = static_cast<Probe*>(self);
    if (!p->take(size * n)) return 0;  // stops the transfer
    std::string_view line(data, size * n);
    std::size_t colon = line.find(':');
    // The status line and the blank line that ends the head normally have no colon and are only
    // counted.
    if (colon != std::string_view::npos) {
      std::string name = ascii_lower(line.substr(0, colon));
      std::string_view value = trim_ascii_space(line.substr(colon + 1));
      if (name == "mcp-session-id" && visible(value)) p->session = std::string(value);
      if (name == "content-type" && visible(value)) p->content_type = std::string(value);
    }
    return size * n;
  });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &p);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* self) -> size_t {
    auto* p = static_cast<Probe*>(self);
    if (!p->take(size * n)) return 0;
    p->body.append(data, size * n);
    // Returning fewer bytes than were given makes curl stop with CURLE_WRITE_ERROR.
    if (p->on_chunk && p->on_chunk(*p)) return 0;  // seen enough: stop the transfer
    return size * n;
  });
  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &p.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  // That error also arises when the reply is too long, so it counts as success only when the
  // answer was already found.
  return rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && p.decided);
}

// The value that decides a reply: its first data line that is JSON (event stream), or the
// whole body (plain reply).
std::optional<Json> first_data_json(std::string_view text) {
  // Goes through the text line by line and accepts both "\n" and "\r\n". A data line cut off by
  // the end of a chunk does not parse as JSON, so the caller gets nothing and tries again with
  // more text.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("data:")) {
      Json v = parse_json_or_discarded(trim_ascii_space(line.substr(5)));
      if (!v.is_discarded()) return v;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// Makes a record for a server on this computer, with the note as its only one.
DiscoveredServer record(std::string name, std::string transport, std::string url, std::string note) {
  DiscoveredServer s;
  s.name = std::move(name);
  s.source = "localhost";
  s.transport = std::move(transport);
  s.url = std::move(url);
  s.notes = {std::move(note)};
  return s;
}

std::string initialize_body() {
  Json body = {{"jsonrpc", "2.0"},
               {"id", 1},
               {"method", "initialize"},
               {"params",
                {{"protocolVersion", "2025-06-18"},
                 {"capabilities", Json::object()},
                 {"clientInfo", {{"name", "Zembra (discovery)"}, {"version", "0"}}}}}};
  return body.dump();  // keys in ascending order
}

// Posts an initialize request and accepts the reply only if it is a JSON-RPC result with
// serverInfo, so an ordinary web server on the port is not listed. A 401 or 403 is listed as well,
// with a note that credentials are needed.
std::optional<DiscoveredServer> probe_streamable(std::uint16_t port, const std::string& path,
                                                 Deadline deadline) {
  std::string url = "http://localhost:" + std::to_string(port) + path;
  std::optional<Json> decided;
  Probe p;
  p.on_chunk = [&decided](Probe& p) {
    if (p.status == 401 || p.status == 403) return true;
    if (!p.content_type.starts_with("text/event-stream")) return false;  // read the whole body
    // Searches the whole body received so far, since the deciding line may have been spread over
    // several chunks. A server may keep the stream open, so reading stops as soon as a value is
    // found.
    decided = first_data_json(utf8_lossy(p.body));
    p.decided = decided.has_value();
    return p.decided;
  };
  std::string body = initialize_body();
  bool done = run(p, url, "POST",
                  {"Accept: application/json, text/event-stream", "Content-Type: application/json"},
                  &body, kRequestTimeoutMs, deadline);
  // Comes before the test of done, because the status alone is enough here, even if the body could
  // not be read to its end.
  if (p.status == 401 || p.status == 403)
    return record("localhost:" + std::to_string(port), "http", url,
                  "Answered HTTP " + std::to_string(p.status) + (p.status == 401 ? " Unauthorized" : " Forbidden") +
                      ": needs credentials");
  if (!done) return std::nullopt;
  // A plain reply was not judged chunk by chunk, so it is parsed here as a whole.
  if (!p.content_type.starts_with("text/event-stream")) {
    Json v = parse_json_or_discarded(trim_ascii_space(utf8_lossy(p.body)));
    if (!v.is_discarded()) decided = v;
  }
  if (!decided || !decided->is_object() || !decided->contains("result") || !(*decided)["result"].is_object() ||
      !(*decided)["result"].contains("serverInfo"))
    return std::nullopt;
  const Json& info = (*decided)["result"]["serverInfo"];
  // The initialize request may have opened a session on the server. It is ended again as a
  // courtesy, and the result does not matter.
  if (p.session) {
    Probe end;
    run(end, url, "DELETE", {"Mcp-Session-Id: " + *p.session}, nullptr, kRequestTimeoutMs,
        deadline);
  }
  auto text = [&info](const char* key) {
    return info.is_object() && info.contains(key) && info[key].is_string() ? info[key].get<std::string>() : std::string();
  };
  std::string name = "MCP server";
  // A title is preferred to a name; if the chosen one is not text, the general "MCP server" stays.
  const char* key = info.is_object() && info.contains("title") ? "title" : info.is_object() && info.contains("name") ? "name" : nullptr;
  if (key && info[key].is_string()) name = info[key].get<std::string>();
  return record(name, "http", url, "Running now \u00b7 " + text("name") + " " + text("version"));
}

// Recognises the older transport by the endpoint event at the start of its stream. The limit is
// short because such a stream does not end by itself.
std::optional<DiscoveredServer> probe_legacy(std::uint16_t port, Deadline deadline) {
  std::string url = "http://localhost:" + std::to_string(port) + "/sse";
  Probe p;
  bool endpoint = false;
  p.on_chunk = [&endpoint](Probe& p) {
    // Only the first chunk counts.
    endpoint = p.content_type.starts_with("text/event-stream") &&
               utf8_lossy(p.body).find("event: endpoint") != std::string::npos;
    p.decided = true;
    return true;
  };
  // The result is not needed: endpoint becomes true only if a first chunk arrived and matched.
  run(p, url, "GET", {"Accept: text/event-stream"}, nullptr, kLegacyFirstChunkMs, deadline);
  if (!endpoint) return std::nullopt;
  return record("localhost:" + std::to_string(port), "sse", url, "Running now \u00b7 legacy HTTP+SSE transport");
}

}  // namespace

const std::vector<std::uint16_t> kDefaultProbePorts = {3000, 3001, 3002, 3003, 3005, 3333, 4000, 5000, 5173, 6274,
                                                       6277, 7000, 8000, 8001, 8080, 8081, 8765, 8888, 9000};

// The default ports and the caller's, each once. Sorting must come first, as unique removes only
// neighbouring duplicates: 3000, 8080, 3000 would otherwise keep both 3000s.
std::vector<std::uint16_t> probe_ports(const std::vector<std::uint16_t>& extra) {
  std::vector<std::uint16_t> ports = kDefaultProbePorts;
  ports.insert(ports.end(), extra.begin(), extra.end());
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

std::optional<DiscoveredServer> probe_port(std::uint16_t port, Deadline deadline) {
  // A closed port is dismissed here, which saves three HTTP attempts.
  if (!port_open(port, deadline)) return std::nullopt;
  // The usual path is tried before the root, and a find ends the search, so one server is not
  // listed twice for its port.
  for (const char* path : {"/mcp", "/"})
    if (auto found = probe_streamable(port, path, deadline)) return found;
  return probe_legacy(port, deadline);
}

std::optional<DiscoveredServer> probe_port(std::uint16_t port) {
  return probe_port(port, ProbeClock::now() + kProbeBudget);
}

// Probes the ports in parallel and returns when the workers are finished. Ports not yet begun at
// the deadline are skipped, so the list can be incomplete.
std::vector<DiscoveredServer> probe_each(const std::vector<std::uint16_t>& ports,
                                         Deadline deadline) {
  // One slot for each port, made before the threads start. The counter hands an index to a single
  // worker, so the slots need no lock.
  std::vector<std::optional<DiscoveredServer>> found(ports.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < ports.size() && ProbeClock::now() < deadline;) {
      // An exception that left the thread's function would end the whole program.
      try {
        found[i] = probe_port(ports[i], deadline);
      } catch (...) {
        // A probe that failed contributes nothing.
      }
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t n = std::min(kProbeWorkers, ports.size()); workers.size() < n;) {
    // Caught so that the threads already running are still joined below; destroying a joinable
    // thread ends the program.
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer workers then
    }
  }
  // If not even one thread could be started, the calling thread does the work itself. With no
  // ports this returns at once.
  if (workers.empty()) work();
  for (std::thread& t : workers) t.join();
  std::vector<DiscoveredServer> out;
  for (auto& f : found)
    if (f) out.push_back(std::move(*f));
  // Makes the order independent of which worker finished first. Addresses are compared as text, so
  // port 10000 comes before port 3000.
  std::stable_sort(out.begin(), out.end(), [](const DiscoveredServer& a, const DiscoveredServer& b) {
    return a.url.value_or("") < b.url.value_or("");
  });
  return out;
}

// The clock starts here, and the one budget covers all the ports together, not each of them.
std::vector<DiscoveredServer> probe_localhost(const std::vector<std::uint16_t>& extra) {
  return probe_each(probe_ports(extra), ProbeClock::now() + kProbeBudget);
}

}  // namespace zembra::mcp
