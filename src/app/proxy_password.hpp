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

// Where a saved password is kept.
enum class KeptIn {
  keyring,  // the credential store: it comes back after a restart
  session,  // memory only, because the store could not keep it (no Secret Service running, a
            // locked or refused keyring): it serves until the program ends
};

// The stored password, read from the credential store once and then kept in memory, so a send
// asks the store at most once per process; saving and removing go through here. A password the
// store cannot keep is kept in memory for the session instead of being dropped.
class ProxyPassword {
 public:
  explicit ProxyPassword(CredentialStore& store) : store_(store) {}
  std::optional<std::string> get();
  // Where the password now is; an error only for a blank password the store refused.
  Result<KeptIn> save(std::string_view password);
  // Forgets the password in memory in any case; an error when the store could not remove
  // the copy it keeps.
  Status erase();
  // True while the password in use is kept in memory only.
  bool session_only();

 private:
  CredentialStore& store_;
  std::mutex mutex_;
  bool loaded_ = false;
  bool session_only_ = false;
  std::optional<std::string> value_;
};

}  // namespace zembra
