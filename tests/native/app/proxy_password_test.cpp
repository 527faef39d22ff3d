#include "app/proxy_password.hpp"

#include <gtest/gtest.h>

#include <map>

#include "http/engine.hpp"
#include "http/send_loop.hpp"
#include "support/scripted_server.hpp"
#include "support/servers.hpp"

namespace zembra {
namespace {

TEST(ProxyPassword, IsPutIntoTheUserPartOfTheProxyUrl) {
  struct Case {
    const char* url;
    const char* password;
    const char* out;
  };
  for (auto [url, password, out] : {
           Case{"http://ann@127.0.0.1:8080", "s3cret", "http://ann:s3cret@127.0.0.1:8080"},
           {"socks5://ann@proxy.local:1080/", "p@ss:w/rd", "socks5://ann:p%40ss%3Aw%2Frd@proxy.local:1080/"},
           {"ann@proxy.local:3128", "x y", "ann:x%20y@proxy.local:3128"},
           // No user: nothing to add it to. A password already there stays.
           {"http://127.0.0.1:8080", "s3cret", "http://127.0.0.1:8080"},
           {"http://ann:typed@127.0.0.1:8080", "s3cret", "http://ann:typed@127.0.0.1:8080"},
           {"http://host:8080/path@x", "s3cret", "http://host:8080/path@x"},
       })
    EXPECT_EQ(proxy_url_with_password(url, password), out) << url;
}

class CountingStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view user) override {
    ++reads;
    auto it = entries.find(std::string(service) + "|" + std::string(user));
    if (it == entries.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status write(std::string_view service, std::string_view user, std::string_view secret) override {
    entries[std::string(service) + "|" + std::string(user)] = std::string(secret);
    return {};
  }
  Status erase(std::string_view service, std::string_view user) override {
    entries.erase(std::string(service) + "|" + std::string(user));
    return {};
  }
  std::map<std::string, std::string> entries;
  int reads = 0;
};

TEST(ProxyPassword, LivesOnlyInTheCredentialStoreAndIsReadOnce) {
  CountingStore store;
  ProxyPassword password(store);
  EXPECT_EQ(password.get(), std::nullopt);
  EXPECT_EQ(password.get(), std::nullopt);
  EXPECT_EQ(store.reads, 1) << "each send must not ask the store again";
  ASSERT_TRUE(password.save("s3cret"));
  EXPECT_EQ(store.entries.at("com.kestrov.zembra.proxy|password"), "s3cret");
  EXPECT_EQ(password.get(), "s3cret");
  ASSERT_TRUE(password.erase());
  EXPECT_TRUE(store.entries.empty());
  EXPECT_EQ(password.get(), std::nullopt);
}

// No Secret Service: every call of the store fails, as libsecret does without a session bus.
class UnavailableStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view, std::string_view) override {
    return std::unexpected("The name org.freedesktop.secrets was not provided by any .service files");
  }
  Status write(std::string_view, std::string_view, std::string_view) override {
    ++writes;
    return std::unexpected("The name org.freedesktop.secrets was not provided by any .service files");
  }
  Status erase(std::string_view, std::string_view) override {
    return std::unexpected("The name org.freedesktop.secrets was not provided by any .service files");
  }
  int writes = 0;
};

TEST(ProxyPassword, WithoutACredentialStoreIsKeptInMemoryForTheSession) {
  UnavailableStore store;
  ProxyPassword password(store);
  EXPECT_EQ(password.get(), std::nullopt);
  EXPECT_FALSE(password.session_only());
  auto kept = password.save("  s3cret ");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, KeptIn::session);
  EXPECT_EQ(store.writes, 1) << "the store is asked first";
  EXPECT_EQ(password.get(), "s3cret");
  EXPECT_TRUE(password.session_only());
  // Removing it needs no store either.
  EXPECT_TRUE(password.erase());
  EXPECT_EQ(password.get(), std::nullopt);
  EXPECT_FALSE(password.session_only());
  // A blank password is still refused, with the store's error.
  EXPECT_FALSE(password.save("  "));
  EXPECT_EQ(password.get(), std::nullopt);

  // With a working store the same password is kept there, and not for the session only.
  CountingStore keyring;
  ProxyPassword stored(keyring);
  auto in_keyring = stored.save("s3cret");
  ASSERT_TRUE(in_keyring);
  EXPECT_EQ(*in_keyring, KeptIn::keyring);
  EXPECT_FALSE(stored.session_only());
}

// A real proxy that asks for a password: the URL the page keeps (user only) is refused, the
// one the send path completes from the stored password goes through.
TEST(ProxyPassword, TheCompletedUrlPassesAProxyThatAsksForIt) {
  ZEMBRA_REQUIRE_PROGRAM(testing::kTinyproxy);
  testing::TempDir dir;
  int port = testing::free_port();
  std::filesystem::path conf = dir.path() / "tinyproxy.conf";
  testing::write_file(conf, "Port " + std::to_string(port) +
                                "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nBasicAuth ann s3cr3tPw\n");
  testing::ServerProcess proxy({testing::kTinyproxy, "-d", "-c", conf.string()}, dir.path() / "proxy.log",
                               std::chrono::seconds(60));
  ASSERT_TRUE(testing::wait_for_port("127.0.0.1", port)) << proxy.log_text();
  testing::ScriptedServer origin({{200, "through"}, {200, "through"}, {200, "through"}});

  http::SendLoop loop;
  auto send = [&](const std::string& proxy_url) {
    http::SendRequest req;
    req.id = "proxy";
    req.method = "GET";
    req.url = origin.base() + "/";
    req.options.proxy = proxy_url;
    req.options.useCookies = false;
    http::CancelSignal cancel;
    return http::execute_request(loop, req, nullptr, http::Tracer{"proxy", {}, [](const http::TraceEvent&) {}}, cancel);
  };
  std::string kept = "http://ann@127.0.0.1:" + std::to_string(port);
  // tinyproxy answers a missing or wrong password with 401 or 407, depending on its version.
  auto refused = send(kept);
  ASSERT_TRUE(refused) << refused.error().text;
  EXPECT_TRUE(refused->status == 401 || refused->status == 407) << refused->status;
  auto passed = send(proxy_url_with_password(kept, "s3cr3tPw"));
  ASSERT_TRUE(passed) << passed.error().text;
  EXPECT_EQ(passed->status, 200);
  EXPECT_EQ(passed->bodyText, "through");
  // A connection the password opened is not reused for a send without it.
  auto after = send(kept);
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_NE(after->status, 200);
}

TEST(Secrets, LiveProxyPasswordInTheSecretService) {
  if (!std::getenv("ZEMBRA_SECRET_SERVICE")) GTEST_SKIP() << "runs under with_secret_service.sh";
  auto store = open_system_credential_store();
  ProxyPassword password(*store);
  ASSERT_TRUE(password.save("s3cr:t@x"));
  EXPECT_EQ(ProxyPassword(*store).get(), "s3cr:t@x");
  ASSERT_TRUE(password.erase());
  EXPECT_EQ(ProxyPassword(*store).get(), std::nullopt);
}

}  // namespace
}  // namespace zembra
