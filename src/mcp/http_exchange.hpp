// One HTTP exchange of an MCP session, run on the send loop.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/cancel.hpp"
#include "http/send_loop.hpp"
#include "http/transfer.hpp"
#include "lib/result.hpp"

namespace zembra::mcp {

// One HTTP exchange of a session on the send loop, reporting its head, body chunks and end.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  explicit Exchange(http::SendLoop& loop) : loop_(loop) {}

  std::function<http::BodyMode(const http::HopHead&)> on_head;
  std::function<bool(std::string_view)> on_data;
  std::move_only_function<void(const http::HopEnd&)> on_end;
  std::atomic<bool> ended{false};

  // Builds the transfer; the error is the client's text.
  Status prepare(http::HopRequest request);

  void start();

  // Stops the exchange at once; its end is not reported.
  void abort();

 private:
  void finish(CURLcode rc);
  // The callbacks hold the session; let go of it once the exchange is over.
  void release();

  http::SendLoop& loop_;
  std::string body_;
  std::unique_ptr<http::Transfer> transfer_;
  http::CancelSignal cancel_;
};

}  // namespace zembra::mcp
