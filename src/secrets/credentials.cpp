#include "secrets/credentials.hpp"

#include <libsecret/secret.h>

#include <mutex>

#include "lib/text.hpp"

namespace zembra {

const SecretKind kPostmanKey{"com.kestrov.zembra.postman", "api-key", "key", {"PMAK-"}};
const SecretKind kGithubToken{"com.kestrov.zembra.github", "token", "token", {"github_pat_", "ghp_", "gho_"}};

namespace {

// Entries carry the service and the user as their two attributes.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.kestrov.zembra.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// The store's failure as the user reads it; the service not being reachable reads apart.
std::string failure_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  bool unreachable = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
  if (error) g_error_free(error);
  return (unreachable ? "Couldn't access platform secure storage: " : "Platform secure storage failure: ") + text;
}

// Any thread may call; the calls reach libsecret one at a time. Its synchronous calls share one
// service proxy and its item cache, and overlapping ones (two deletes of one entry) failed with
// D-Bus errors about items the other call had just removed, while GLib reported tasks answered
// twice, although the work itself was done.
class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view user) override {
    GError* error = nullptr;
    std::string s(service), u(user);
    std::scoped_lock l(mutex_);
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(),
                                                "username", u.c_str(), nullptr);
    if (error) return std::unexpected(failure_text(error));
    if (!secret) return std::optional<std::string>();
    std::string text(secret);
    secret_password_free(secret);
    if (first_invalid_utf8(text)) return std::unexpected(std::string("Data is not UTF-8 encoded"));
    return std::optional<std::string>(std::move(text));
  }

  Status write(std::string_view service, std::string_view user, std::string_view secret) override {
    GError* error = nullptr;
    std::string s(service), u(user), value(secret);
    std::string label = "Zembra: " + s + " (" + u + ")";
    std::scoped_lock l(mutex_);
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                               nullptr, &error, "service", s.c_str(), "username", u.c_str(), nullptr);
    if (error) return std::unexpected(failure_text(error));
    return {};
  }

  Status erase(std::string_view service, std::string_view user) override {
    GError* error = nullptr;
    std::string s(service), u(user);
    std::scoped_lock l(mutex_);
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "username", u.c_str(),
                               nullptr);
    if (error) return std::unexpected(failure_text(error));
    return {};
  }

 private:
  std::mutex mutex_;  // held across each libsecret call
};

}  // namespace

std::unique_ptr<CredentialStore> open_system_credential_store() {
  return std::make_unique<SecretServiceStore>();
}

std::optional<std::string> load_secret(CredentialStore& store, const SecretKind& kind) {
  auto read = store.read(kind.service, kind.user);
  if (!read || !*read || trim_ascii_space(**read).empty()) return std::nullopt;
  return **read;
}

Status save_secret(CredentialStore& store, const SecretKind& kind, std::string_view secret) {
  if (Status s = store.write(kind.service, kind.user, trim_ascii_space(secret)); !s)
    return std::unexpected("Could not save the " + std::string(kind.noun) + ": " + s.error());
  return {};
}

Status delete_secret(CredentialStore& store, const SecretKind& kind) {
  if (Status s = store.erase(kind.service, kind.user); !s)
    return std::unexpected("Could not remove the " + std::string(kind.noun) + ": " + s.error());
  return {};
}

std::optional<std::string> secret_summary(CredentialStore& store, const SecretKind& kind) {
  auto secret = load_secret(store, kind);
  if (!secret) return std::nullopt;
  return mask_secret(*secret, kind);
}

std::string mask_secret(std::string_view secret, const SecretKind& kind) {
  std::string_view text = trim_ascii_space(secret);
  std::string_view prefix;
  for (std::string_view p : kind.prefixes)
    if (text.starts_with(p)) {
      prefix = p;
      break;
    }
  // The last four characters, not bytes.
  std::size_t start = text.size();
  for (int chars = 0; chars < 4 && start > 0; ++chars) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  }
  return std::string(prefix) + "\u2026" + std::string(text.substr(start));
}

}  // namespace zembra
