// The answer of `send_request`: the response's JSON, with a long text body sent as its start
// while the rest crosses behind it.
#pragma once

#include <cstddef>

#include "app/invocation.hpp"
#include "http/records.hpp"

namespace zembra {

// How much of a long text body goes inline with the rest of the response: enough for the
// viewer's first lines.
inline constexpr std::size_t kArrivingHeadBytes = 64 * 1024;

// The reply's JSON text; a text body over `kInlineAnswerLimit` has only its first
// `kArrivingHeadBytes` (cut between UTF-8 characters) in it, the rest following behind it.
Answer send_reply_answer(http::HttpResponse reply);

}  // namespace zembra
