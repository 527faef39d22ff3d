// The proxy's password: kept in the desktop's credential store, never in settings.json, and put
// back into the proxy URL only when a send builds its proxy.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "secrets/credentials.hpp"

namespace zembra {

// The proxy URL with `password` added to its user part ("http://ann@host:8080" becomes
// "http://ann:{password, percent-encoded}@host:8080"). A URL without a user, or whose user part
// already has a password, is returned as it is.
std::string proxy_url_with_password(std::string_view url, std::string_view password);

// The stored password, read from the credential store once and then kept in memory, so a send
// asks the store at most once per process; saving and removing go through here.
class ProxyPassword {
 public:
  explicit ProxyPassword(CredentialStore& store) : store_(store) {}
  std::optional<std::string> get();
  Status save(std::string_view password);
  Status erase();

 private:
  CredentialStore& store_;
  std::mutex mutex_;
  bool loaded_ = false;
  std::optional<std::string> value_;
};

// The process's proxy password over the system's credential store.
ProxyPassword& app_proxy_password();

}  // namespace zembra
