#include "secrets/credentials.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace zembra {
namespace {

TEST(Secrets, AreMaskedWithTheirVendorPrefix) {
  struct Case {
    const SecretKind* kind;
    const char* secret;
    const char* masked;
  };
  for (const Case& c : {Case{&kPostmanKey, "abcd1234", "\u20261234"},
                        Case{&kPostmanKey, "  PMAK-0123456789abcdef  ", "PMAK-\u2026cdef"},
                        Case{&kGithubToken, "github_pat_11ABCDEFG0wxyz", "github_pat_\u2026wxyz"},
                        Case{&kGithubToken, "ghp_abcdefgh1234", "ghp_\u20261234"},
                        Case{&kGithubToken, "gho_abcdefgh5678", "gho_\u20265678"},
                        Case{&kGithubToken, "xyz", "\u2026xyz"},
                        Case{&kGithubToken, "t\u00e9\u00e9\u00e9\u00e9", "\u2026\u00e9\u00e9\u00e9\u00e9"}})
    EXPECT_EQ(mask_secret(c.secret, *c.kind), c.masked) << c.secret;
}

// The rules around the store, against a store kept in memory.
class MemoryStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view user) override {
    if (fail) return std::unexpected(std::string("Couldn't access platform secure storage: down"));
    auto it = entries.find(std::string(service) + "|" + std::string(user));
    if (it == entries.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status write(std::string_view service, std::string_view user, std::string_view secret) override {
    if (fail) return std::unexpected(std::string("Platform secure storage failure: locked"));
    entries[std::string(service) + "|" + std::string(user)] = std::string(secret);
    return {};
  }
  Status erase(std::string_view service, std::string_view user) override {
    if (fail) return std::unexpected(std::string("Platform secure storage failure: locked"));
    entries.erase(std::string(service) + "|" + std::string(user));
    return {};
  }
  std::map<std::string, std::string> entries;
  bool fail = false;
};

TEST(Secrets, SaveTrimsAndBlankCountsAsNone) {
  MemoryStore store;
  ASSERT_TRUE(save_secret(store, kPostmanKey, "  abcd1234 \n"));
  EXPECT_EQ(store.entries.at("com.kestrov.zembra.postman|api-key"), "abcd1234");
  EXPECT_EQ(secret_summary(store, kPostmanKey), "\u20261234");
  EXPECT_EQ(secret_summary(store, kGithubToken), std::nullopt);
  store.entries["com.kestrov.zembra.github|token"] = "   ";
  EXPECT_EQ(load_secret(store, kGithubToken), std::nullopt);
  ASSERT_TRUE(delete_secret(store, kPostmanKey));
  ASSERT_TRUE(delete_secret(store, kPostmanKey)) << "deleting nothing succeeds";
  EXPECT_EQ(secret_summary(store, kPostmanKey), std::nullopt);

  store.fail = true;
  EXPECT_EQ(save_secret(store, kGithubToken, "t").error(), "Could not save the token: Platform secure storage failure: locked");
  EXPECT_EQ(delete_secret(store, kPostmanKey).error(), "Could not remove the key: Platform secure storage failure: locked");
  EXPECT_EQ(load_secret(store, kPostmanKey), std::nullopt) << "loading never fails";
}

// The desktop's real Secret Service; CTest runs this with a keyring daemon of its own on a
// private session bus (tests/native/with_secret_service.sh).
TEST(Secrets, LiveInTheSecretService) {
  if (!std::getenv("ZEMBRA_SECRET_SERVICE")) GTEST_SKIP() << "runs under with_secret_service.sh";
  auto owned = open_system_credential_store();
  CredentialStore& store = *owned;
  ASSERT_TRUE(delete_secret(store, kGithubToken));
  EXPECT_EQ(secret_summary(store, kGithubToken), std::nullopt);
  ASSERT_TRUE(save_secret(store, kGithubToken, " github_pat_11AAAA0zzzz9999 "));
  EXPECT_EQ(load_secret(store, kGithubToken), "github_pat_11AAAA0zzzz9999");
  EXPECT_EQ(secret_summary(store, kGithubToken), "github_pat_\u20269999");
  ASSERT_TRUE(save_secret(store, kGithubToken, "ghp_replaced0001"));
  EXPECT_EQ(load_secret(store, kGithubToken), "ghp_replaced0001") << "a save replaces the stored one";
  EXPECT_EQ(load_secret(store, kPostmanKey), std::nullopt) << "each secret has its own entry";
  ASSERT_TRUE(delete_secret(store, kGithubToken));
  EXPECT_EQ(load_secret(store, kGithubToken), std::nullopt);
}

// The page may ask several times at once (a double click, two windows); each call is answered
// by the store's own result, not by another call's D-Bus traffic.
TEST(Secrets, LiveCallsFromManyThreadsAtOnceEachSucceed) {
  if (!std::getenv("ZEMBRA_SECRET_SERVICE")) GTEST_SKIP() << "runs under with_secret_service.sh";
  auto owned = open_system_credential_store();
  CredentialStore& store = *owned;
  constexpr int kThreads = 16;
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(save_secret(store, kPostmanKey, "PMAK-0123456789abcdef"));
    std::vector<Status> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        results[t] = t % 4 == 3 ? Status(save_secret(store, kGithubToken, "ghp_many0001"))
                                : delete_secret(store, kPostmanKey);
      });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t)
      EXPECT_TRUE(results[t]) << "round " << round << ", thread " << t << ": " << results[t].error();
    EXPECT_EQ(load_secret(store, kPostmanKey), std::nullopt);
    EXPECT_EQ(load_secret(store, kGithubToken), "ghp_many0001");
  }
  ASSERT_TRUE(delete_secret(store, kGithubToken));
}

}  // namespace
}  // namespace zembra
