// One call of a command from a page, and the one-shot way to answer it.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/deflate.hpp"
#include "lib/files.hpp"
#include "lib/json.hpp"
#include "lib/json_text.hpp"
#include "lib/result.hpp"
#include "lib/text.hpp"

namespace zembra {

// An answer as it crosses to the page: the JSON text of the value, or an error text and its
// kind (what the page branches on; the text is only shown). A text answer (`text`) carries the
// value, a string, as its own UTF-8 text rather than as a JSON string: a store of megabytes
// then crosses without being escaped on our side and parsed back on the page's. A sink that can only pass JSON turns it into JSON with `answer_json`.
// A text answer may come already packed (`packed`: its parts as `pack_text_answer` makes them,
// `payload` then empty): the shell hands those over as they are.
// A JSON answer may hold only the start of one long string member: the member named
// `arriving_key` holds the first `arriving_from` bytes of the text `arriving`, whose rest the
// shell hands over behind the answer, so the page can show the start while the rest crosses.
struct Answer {
  bool ok;
  std::string payload;
  bool text = false;
  std::shared_ptr<const std::vector<std::string>> packed = nullptr;
  FailureKind kind = FailureKind::Failed;
  std::string arriving_key = {};
  std::shared_ptr<const std::string> arriving = nullptr;
  std::size_t arriving_from = 0;
};

// The name a failure's kind has on the page's side of the bridge.
constexpr std::string_view wire_kind(FailureKind kind) {
  switch (kind) {
    case FailureKind::Cancelled:
      return "cancelled";
    case FailureKind::TimedOut:
      return "timed-out";
    case FailureKind::Unreachable:
      return "unreachable";
    case FailureKind::Tls:
      return "tls";
    case FailureKind::Refused:
      return "refused";
    case FailureKind::Failed:
      break;
  }
  return "failed";
}

// Answers larger than this go by a fetch from the shell's scheme instead of inline.
inline constexpr std::size_t kInlineAnswerLimit = 1024 * 1024;
// A large text answer is handed over in parts of at least this size, at most kHandOverParts.
inline constexpr std::size_t kHandOverPartBytes = 1024 * 1024;
inline constexpr std::size_t kHandOverParts = 8;

// How many parts `pack_text_answer` cuts a text of `bytes` into (at most: see `split_utf8`).
constexpr std::size_t hand_over_parts(std::size_t bytes) {
  return std::clamp<std::size_t>(bytes / kHandOverPartBytes, 1, kHandOverParts);
}

// A large text as it is handed over: cut between UTF-8 characters into parts of at least
// kHandOverPartBytes (at most kHandOverParts), each compressed into a raw DEFLATE stream of its
// own, side by side, at zlib's `level`: the fastest by default; a text packed ahead of its
// call can take a smaller one, which crosses in fewer of the scheme's turns.
inline std::vector<std::string> pack_text_answer(std::string_view text, int level = 1) {
  return deflate_raw_each(split_utf8(text, hand_over_parts(text.size())), 0, level);
}

// The text of an answer, its packed parts inflated and joined when it came packed.
inline std::string answer_text(const Answer& a) {
  if (!a.packed) return a.payload;
  std::string text;
  for (const std::string& part : *a.packed) {
    auto inflated = inflate_raw(part, kMaxFileBytes);
    if (!inflated) throw std::runtime_error("a packed answer does not inflate: " + inflated.error());
    text += *inflated;
  }
  return text;
}

// The answer with a text value written as its JSON string, and an answer whose member's text
// arrives behind it made whole; other answers unchanged.
inline Answer answer_json(Answer a) {
  if (a.ok && a.text) return {true, json_text(OrderedJson(answer_text(a)))};
  if (a.ok && a.arriving) {
    OrderedJson value = OrderedJson::parse(a.payload);
    value[a.arriving_key] = *a.arriving;
    return {true, json_text(value)};
  }
  return a;
}

// Delivers one answer to the page; callable from any thread.
using AnswerSink = std::move_only_function<void(Answer)>;

// Answers a call exactly once. Move-only; a responder destroyed before it answered
// rejects the call, so the page never waits forever or gets `undefined`.
class Responder {
 public:
  Responder(std::string command, AnswerSink sink)
      : command_(std::move(command)), sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept
      : command_(std::move(other.command_)), sink_(std::exchange(other.sink_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      drop();
      command_ = std::move(other.command_);
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  ~Responder() { drop(); }

  // Text that is not UTF-8 (a file name, say) is sent with replacement characters rather
  // than failing the whole answer.
  void resolve(const OrderedJson& value) { answer({true, json_text(value)}); }
  void resolve(const Json& value) { answer({true, json_text(value)}); }
  // Answers the string `text` (UTF-8) as a text answer.
  void resolve_text(std::string text) { answer({true, std::move(text), true}); }
  void reject(std::string text) { answer({false, std::move(text)}); }
  void reject(FailureKind kind, std::string text) { answer({false, std::move(text), false, nullptr, kind}); }
  void reject(Failure failure) { reject(failure.kind, std::move(failure.text)); }
  // Answers with an answer made beforehand (a store read ahead of the call).
  void resolve_prepared(Answer a) { answer(std::move(a)); }
  bool answered() const { return !sink_; }
  const std::string& command() const { return command_; }

 private:
  void answer(Answer a) {
    if (!sink_) return;
    AnswerSink sink = std::exchange(sink_, nullptr);
    sink(std::move(a));
  }
  void drop() {
    if (sink_) reject("Command " + command_ + " ended without an answer");
  }

  std::string command_;
  AnswerSink sink_;
};

struct Invocation {
  std::string name;
  // The argument object; anything but a JSON object counts as a raw payload.
  Json args;
  // The label of the window whose page called.
  std::string window_label;
  Responder responder;
};

}  // namespace zembra
