/*
 * Runs one curl transfer on the send loop and passes its head, data and end to the callbacks.
 * prepare must succeed before start, and the callbacks must be set by then. The loop's tasks hold
 * a shared pointer, so the exchange outlives its caller.
 */
#include "mcp/http_exchange.hpp"

#include "http/send_loop.hpp"

namespace zembra::mcp {
namespace {

constexpr long kConnectTimeoutMs = 20'000;

}  // namespace

Status Exchange::prepare(http::HopRequest request) {
  body_ = request.body ? *request.body : std::string();
  // The request points at the caller's string, so it is redirected to the copy kept here, which
  // lasts as long as the transfer.
  if (request.body) request.body = &body_;
  auto transfer = http::Transfer::create(request);
  if (!transfer) return std::unexpected(transfer.error());
  transfer_ = std::move(*transfer);
  curl_easy_setopt(transfer_->easy(), CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // A long-lived stream sends nothing for minutes at a time.
  curl_easy_setopt(transfer_->easy(), CURLOPT_TCP_KEEPALIVE, 1L);
  return {};
}

void Exchange::start() {
  auto self = shared_from_this();
  transfer_->listen(
      cancel_, [this](const http::HopHead& h) { return on_head ? on_head(h) : http::BodyMode::Discard; },
      [this](std::string_view d) { return on_data ? on_data(d) : false; });
  http::SendLoop& loop = loop_;
  loop.post([self, &loop] {
    bool added = loop.add(self->transfer_->easy(), [self](CURLcode rc) { self->finish(rc); });
    if (!added) self->finish(CURLE_FAILED_INIT);
  });
}

void Exchange::abort() {
  // Whichever of abort and finish sets this flag first decides whether on_end runs.
  if (ended.exchange(true)) return;
  cancel_.fire();
  auto self = shared_from_this();
  http::SendLoop& loop = loop_;
  loop.post([self, &loop] {
    loop.remove(self->transfer_->easy());
    self->release();
  });
}

void Exchange::finish(CURLcode rc) {
  http::HopEnd end = transfer_->end(rc);
  if (!ended.exchange(true) && on_end) on_end(end);
  release();
}

void Exchange::release() {
  on_head = nullptr;
  on_data = nullptr;
  on_end = nullptr;
}

}  // namespace zembra::mcp
