// The texts and data of the engine's traces and errors that depend on no transfer: the
// client summary of the "prepare" trace, error chains, rounded milliseconds.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "http/records.hpp"

namespace zembra::http {

// "Client: timeout 30000 ms, redirects follow (max 10), TLS verification on, direct (no
// proxy), cookies on, HTTP auto". A proxy's password is shown as "***": traces reach every
// window.
std::string prepare_message(const SendOptions& options);

// The data of the "prepare" trace, with the proxy's password masked as in the message.
Json prepare_data(const SendOptions& options);

// `proxy` with the password of its user information replaced by "***"; anything else as given.
std::string mask_proxy_password(std::string_view proxy);

// An error and its causes, outermost first.
struct ErrorChain {
  std::string text;
  std::vector<std::string> causes;
};

// The error's text, then ": " and each cause that the text built so far does not already
// contain (an empty cause is skipped too).
std::string error_chain_text(const ErrorChain& error);

// Milliseconds rounded to a whole number, for messages.
std::string whole_ms(double ms);

}  // namespace zembra::http
