// MCP client sessions: a server started as a child process and spoken to over its standard
// streams, or reached over Streamable HTTP or the older HTTP+SSE transport. A session sends
// JSON-RPC messages, matches replies to its requests, answers the server's own requests and
// reports every message and transport note through its traffic sink.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "mcp/connect_config.hpp"
#include "mcp/process_group.hpp"
#include "mcp/session_table.hpp"

namespace zembra::mcp {

// Receives one traffic record: {"sessionId", "t", "dir", "message"}. Called from the threads
// that send and receive; must not wait.
using TrafficSink = std::function<void(const OrderedJson&)>;

// The record of one traffic event, stamped with the current time.
OrderedJson traffic_record(const std::string& session_id, std::string_view dir, OrderedJson message);

// `text` cut to `limit` characters followed by "…" when it is longer.
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit);

// The text of a JSON-RPC error object: "{message} ({code}): {data}", parts left out as the
// object lacks them; "Unknown error" when it has no text message.
std::string rpc_error_text(const Json& error);

class Session;

// Called once with the outcome of a request; from any thread.
using RequestDone = std::move_only_function<void(Result<Json>)>;

// Starts a session from `config` on `loop`, registers it in `table` (replacing and disconnecting one
// under the same id) and performs the handshake. Waits on the calling thread; gives the
// server's initialize result or the error text. Never call it on the thread of the UI loop.
Result<Json> connect_session(McpLoop& loop, const ConnectConfig& config, SessionTable& table,
                             TrafficSink sink);

// Sends a request on the session found under `session_id` and calls `done` with the reply's
// result, or "Not connected", a sending error, the server's error text, "Connection closed
// before the server replied" or "No reply to {method} within {ms} ms". Returns at once.
void request(SessionTable& table, const std::string& session_id, const std::string& method,
             Json params, RequestDone done);

// Sends a notification; waits for it to be written or posted. "Not connected" when there is
// no session under the id.
Status notify(SessionTable& table, const std::string& session_id, const std::string& method,
              std::optional<Json> params);

// Takes the session out of the table and ends it: a Streamable HTTP session's server is told
// (waiting up to 3 s), the session is closed and, when it was open, a "closed" event
// "Disconnected" is reported. Nothing happens for an unknown id.
void disconnect(SessionTable& table, const std::string& session_id);

}  // namespace zembra::mcp
