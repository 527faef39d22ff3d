// Results whose error is the text the user reads.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace zembra {

template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

// What callers branch on when work fails; the text is only ever shown.
// `Unreachable`: no connection could be made (the peer's name or address, a proxy).
// `Tls`: no connection could be made either, because the TLS handshake or the check of the
// peer's certificate failed.
// `Refused`: the work was not allowed to start (a command the calling page may not call).
enum class FailureKind { Failed, Cancelled, TimedOut, Unreachable, Tls, Refused };

struct Failure {
  FailureKind kind = FailureKind::Failed;
  std::string text;
};

// A result whose failure carries its kind as well as its text.
template <class T>
using Outcome = std::expected<T, Failure>;

inline std::unexpected<Failure> fail(FailureKind kind, std::string text) {
  return std::unexpected(Failure{kind, std::move(text)});
}
inline std::unexpected<Failure> fail(std::string text) {
  return fail(FailureKind::Failed, std::move(text));
}

}  // namespace zembra
