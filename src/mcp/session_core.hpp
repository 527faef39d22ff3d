// What the files of the MCP session share: the session's state, the transports' entry points
// and the JSON-RPC steps they call back into. Not for use outside the session's own files.
#pragma once

#include <sys/types.h>

#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/transfer.hpp"
#include "http/url.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "mcp/connect_config.hpp"
#include "mcp/process_group.hpp"
#include "mcp/session.hpp"
#include "mcp/streams.hpp"

namespace zembra::mcp {

using std::chrono::milliseconds;

enum class Kind { Stdio, Http, Sse };

class Exchange;

class Session final : public ServerSession, public std::enable_shared_from_this<Session> {
 public:
  Session(McpLoop& loop, std::string id, TrafficSink sink, milliseconds timeout, Kind kind)
      : loop_(loop), id_(std::move(id)), sink_(std::move(sink)), timeout_(timeout), kind_(kind) {}
  ~Session() override;

  void close() override;

  void emit(std::string_view dir, OrderedJson message) const {
    if (sink_) sink_(traffic_record(id_, dir, std::move(message)));
  }

  McpLoop& loop_;
  const std::string id_;
  const TrafficSink sink_;
  const milliseconds timeout_;
  const Kind kind_;
  std::atomic<std::int64_t> next_id_{1};

  std::mutex pending_mutex_;
  std::map<std::int64_t, RequestDone> pending_;  // guarded by pending_mutex_

  std::mutex tasks_mutex_;
  std::vector<std::shared_ptr<Exchange>> tasks_;  // guarded by tasks_mutex_

  // Standard streams: set before the session is shared, then used on the loop's thread only.
  pid_t pid_ = -1;
  std::unique_ptr<boost::asio::writable_pipe> stdin_;
  std::unique_ptr<boost::asio::readable_pipe> stdout_;
  std::unique_ptr<boost::asio::readable_pipe> stderr_;
  std::array<char, 8192> stdout_buffer_{};
  std::array<char, 8192> stderr_buffer_{};
  LineSplitter stdout_lines_;
  LineSplitter stderr_lines_;
  std::deque<std::pair<std::string, std::move_only_function<void(Outcome<void>)>>> writes_;
  bool writing_ = false;
  std::mutex child_mutex_;
  bool child_running_ = false;  // guarded by child_mutex_

  // HTTP: fixed at connect.
  http::Url url_;
  std::string url_text_;
  http::HeaderList headers_;
  std::string proxy_;
  bool verify_tls_ = true;

  std::mutex slots_mutex_;
  std::optional<std::string> server_session_id_;  // guarded by slots_mutex_
  std::optional<std::string> protocol_version_;   // guarded by slots_mutex_
  std::optional<std::string> message_endpoint_;   // guarded by slots_mutex_
  std::condition_variable endpoint_notify_;
};

using SessionPtr = std::shared_ptr<Session>;

// Called once with the outcome of sending one message: `TimedOut` when an HTTP POST got no
// answer within the session's reply time-out.
using PostDone = std::move_only_function<void(Outcome<void>)>;

// JSON-RPC (session.cpp).
void post_message(const SessionPtr& s, const Json& message, PostDone done);
void dispatch_incoming(const SessionPtr& s, const Json& value);

// Standard streams (stdio_transport.cpp).
Result<SessionPtr> start_stdio(McpLoop& loop, const ConnectConfig& config, TrafficSink sink, milliseconds timeout);
void post_stdio(const SessionPtr& s, const Json& message, PostDone done);

// Streamable HTTP, and the posting and event-stream reading the older HTTP+SSE transport
// shares with it (http_transport.cpp).
Result<SessionPtr> start_http(McpLoop& loop, const ConnectConfig& config, TrafficSink sink, milliseconds timeout, bool legacy);
void post_http(const SessionPtr& s, const Json& message, PostDone done);
void listen_server_stream(const SessionPtr& s);
// Tells a Streamable HTTP server that its session ends, waiting up to kDeleteWait.
void delete_server_session(const SessionPtr& s);
std::string curl_failure_text(const http::HopEnd& end);
std::optional<std::string> header_value(const http::HeaderList& headers, std::string_view name);
http::HeaderList with_fixed(const SessionPtr& s, const http::HeaderList& fixed);
http::HopRequest hop(const SessionPtr& s, std::string method, std::string url, http::HeaderList headers);
void spawn_task(const SessionPtr& s, const std::shared_ptr<Exchange>& task);
// The body handler of an event stream: feeds the parser and handles the blocks it completes.
std::function<bool(std::string_view)> stream_reader(const SessionPtr& s, http::Url stream_url);

// HTTP+SSE (sse_transport.cpp).
// Opens the session's event stream and waits for the server to announce its message endpoint.
Status open_event_stream(const SessionPtr& s);
// Takes the message endpoint an "endpoint" event announces.
void take_endpoint(const SessionPtr& s, const StreamEvent& event, const http::Url& stream_url);

}  // namespace zembra::mcp
