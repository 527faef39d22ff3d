// The secrets the program keeps for its linked services (a Postman API key, a GitHub token).
// They live only in the system's credential store, never in the program's own files.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace zembra {

// Where a secret is kept and how it is shown.
struct SecretKind {
  std::string_view service;
  std::string_view user;
  std::string_view noun;                       // "key" or "token", for messages
  std::vector<std::string_view> prefixes;      // vendor prefixes shown unmasked, first match wins
};
extern const SecretKind kPostmanKey;
extern const SecretKind kGithubToken;

// The system's credential store, one entry per service and user.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored text, or nothing when there is no entry; an error when the store fails.
  virtual Result<std::optional<std::string>> read(std::string_view service, std::string_view user) = 0;
  virtual Status write(std::string_view service, std::string_view user, std::string_view secret) = 0;
  // Removes the entry; no entry is not an error.
  virtual Status erase(std::string_view service, std::string_view user) = 0;
};
// The desktop's Secret Service (GNOME Keyring, KWallet and the like). Nothing is asked of it
// until the first read or write.
std::unique_ptr<CredentialStore> open_system_credential_store();

// The stored secret, or nothing: a failing store and a blank secret count as none.
std::optional<std::string> load_secret(CredentialStore& store, const SecretKind& kind);
// Stores the trimmed secret in place of any stored one.
Status save_secret(CredentialStore& store, const SecretKind& kind, std::string_view secret);
Status delete_secret(CredentialStore& store, const SecretKind& kind);
// The masked form of the stored secret, or nothing when none is stored.
std::optional<std::string> secret_summary(CredentialStore& store, const SecretKind& kind);
// A vendor prefix when it has one, "…" and the last four characters.
std::string mask_secret(std::string_view secret, const SecretKind& kind);

}  // namespace zembra
