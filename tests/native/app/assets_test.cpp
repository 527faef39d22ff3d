/*
 * Checks how the web UI built into the program is stored, found and served. One group of tests
 * reads the real embedded bundle and compares it with the build directory. The other packs small
 * tables with `brotli` and `FakeBundle` to reach rules the real build never meets. In both, a
 * request path goes through `serve_asset`, which yields the resolved key, the decoded body and,
 * for pages and workers, a content security policy. Expected script hashes are computed here with
 * libsodium, apart from the hashes stored in the bundle.
 */
#include "app/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "app/app_config.hpp"
#include "support/servers.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Compresses in one call. `size` goes in as the room in `out` and comes back as the number of
// bytes written, so the final resize cuts the buffer to the real stream. Without that cut the
// spare zero bytes would count as trailing data, which the serving tests treat as a broken stream.
std::vector<std::uint8_t> brotli(std::string_view plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 64;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// Builds a CSP hash source, quotes included. The 32-byte digest becomes 44 base64 characters with
// padding; the 8 characters of 'sha256- in front and the closing quote make 53, the length checked
// below. The buffer has one byte more for the NUL that ends the conversion to a string.
std::string sha256_source(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// Needs a policy in the generated configuration. The text is returned by value because the context
// is a temporary that is gone when the statement ends.
std::string configured_csp() { return *build_generated_context(embedded_web_assets()).config.csp; }

TEST(EmbeddedAssets, EveryStoredStreamDecodesToTheBuiltFile) {
  WebAssetBundle bundle = embedded_web_assets();
  std::size_t files_on_disk = 0;
  for (const auto& e : fs::recursive_directory_iterator(ZEMBRA_UI_DIST))
    files_on_disk += e.is_regular_file();
  // Catches a built file that was never embedded. The loop below starts from the table, so it
  // could not notice one.
  ASSERT_EQ(bundle.entries().size(), files_on_disk);
  for (const StoredAsset& entry : bundle.entries()) {
    auto plain = bundle.get(entry.key);
    ASSERT_TRUE(plain) << entry.key;
    // The key's leading slash has to go: joining a path with an absolute one would drop the build
    // directory and read from the file system root.
    EXPECT_EQ(as_text(*plain), read_file(fs::path(ZEMBRA_UI_DIST) / entry.key.substr(1)))
        << entry.key;
    // Brotli can make data that is already compressed, such as an image, slightly larger, so up to
    // 15 extra bytes are accepted.
    EXPECT_LT(entry.stored.size(), plain->size() + 16) << entry.key;
  }
}

TEST(EmbeddedAssets, GlobalHashesAreTheSortedHashesOfEveryScript) {
  // sodium_init gives 0 the first time, 1 when the library is already set up and a negative number
  // on failure, so test order does not matter.
  ASSERT_GE(sodium_init(), 0);
  WebAssetBundle bundle = embedded_web_assets();
  std::vector<std::string> want;
  // Hashes the decoded text, because a browser checks a hash source against the script's content
  // and not against the stored stream.
  for (const StoredAsset& entry : bundle.entries())
    if (entry.key.ends_with(".js")) want.push_back(sha256_source(as_text(*bundle.get(entry.key))));
  // The comparison below is by position, so this order is part of what the bundle has to keep.
  std::sort(want.begin(), want.end());
  ASSERT_FALSE(want.empty());

  // The second page has no entry of its own, yet must get the same list: the global hashes do not
  // depend on the page being known.
  for (std::string_view page : {"/index.html", "/not-a-page.html"}) {
    std::vector<std::string> got;
    for (const PolicyHash& h : bundle.policy_hashes(page)) {
      EXPECT_EQ(h.kind, PolicyHash::Kind::Script);
      EXPECT_EQ(h.source.size(), 53u);
      got.emplace_back(h.source);
    }
    EXPECT_EQ(got, want) << page;
  }
}

TEST(EmbeddedAssets, RequestsResolveWithFallbacksToThePage) {
  WebAssetBundle bundle = embedded_web_assets();
  std::string csp = configured_csp();
  std::string script;
  // Workers are left out because they are served with a policy, while the cases below expect none
  // for `script`.
  for (const StoredAsset& entry : bundle.entries())
    if (entry.key.ends_with(".js") && !worker_policy_for(entry.key)) script = entry.key;
  ASSERT_FALSE(script.empty());

  struct Case {
    std::string path, key;
    bool policy;
  };
  // Policy is expected wherever the page is what gets served, including for a missing script or a
  // directory. `/assets/` loses its slash, matches no file and falls back to the page; `script +
  // "/"` loses its slash too and then matches the script itself.
  for (const Case& c : std::initializer_list<Case>{
           {"/", "/index.html", true},
           {"", "/index.html", true},
           {"index.html", "/index.html", true},
           {"/index.html", "/index.html", true},
           {"/index%2Ehtml", "/index.html", true},
           {"/settings", "/index.html", true},
           {"/assets/missing.js", "/index.html", true},
           {"/assets/", "/index.html", true},
           {"//./index.html", "/index.html", true},
           {script, script, false},
           {script + "/", script, false},
           {"/icon.png", "/icon.png", false},
       }) {
    auto served = serve_asset(bundle, c.path, csp);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->policy.has_value(), c.policy) << c.path;
    EXPECT_EQ(as_text(served->body), as_text(*bundle.get(c.key))) << c.path;
  }
  EXPECT_EQ(serve_asset(bundle, script, csp)->content_type, "text/javascript; charset=utf-8");
  EXPECT_FALSE(serve_asset(bundle, "/", std::nullopt)->policy) << "no policy configured";
}

TEST(EmbeddedAssets, PageIsServedWithTheConfiguredPolicyAndOneScriptSource) {
  WebAssetBundle bundle = embedded_web_assets();
  std::string csp = configured_csp();
  // Holds only while the configured policy has no script-src. With one, the hashes would join that
  // directive instead of a new one at the end, as the policy completion test shows.
  std::string want = csp + "; script-src 'self'";
  for (const PolicyHash& h : bundle.policy_hashes("/index.html")) want += " " + std::string(h.source);
  EXPECT_EQ(serve_asset(bundle, "/", csp)->policy, want);
}

// A small table of our own shows the rules that the real build does not exercise.
struct FakeBundle {
  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<StoredAsset> entries;
  // Hash table over `entries`: a slot holds the entry's index plus one, and 0 means free.
  std::vector<std::uint16_t> slots;
  // Hashes that go to every page, unlike `page_own`, which belongs to `/index.html` alone.
  std::vector<PolicyHash> global{{PolicyHash::Kind::Script, "'sha256-A'"},
                                 {PolicyHash::Kind::Script, "'sha256-B'"}};
  std::vector<PolicyHash> page_own{{PolicyHash::Kind::Style, "'sha256-S'"}};
  std::vector<PageHashes> pages;
  std::vector<std::uint16_t> page_slots;

  // The streams are moved out of `files` first, so the second loop takes the bytes from `streams`
  // and only the keys from `files`. Each slot table is built last because it needs its finished
  // list. The page hashes are registered even when `files` has no `/index.html`.
  explicit FakeBundle(std::vector<std::pair<std::string_view, std::vector<std::uint8_t>>> files) {
    for (auto& f : files) streams.push_back(std::move(f.second));
    for (std::size_t i = 0; i < files.size(); ++i) entries.push_back({files[i].first, streams[i]});
    slots = make_slots(entries);
    pages.push_back({"/index.html", page_own});
    page_slots = make_slots(pages);
  }

  template <class E>
  static std::vector<std::uint16_t> make_slots(const std::vector<E>& es) {
    // Seed 0 and a large table; the test keys do not collide there.
    std::vector<std::uint16_t> s(4096, 0);
    for (std::size_t i = 0; i < es.size(); ++i) {
      auto& slot = s[static_map_hash(0, es[i].key) % s.size()];
      // A collision would overwrite the earlier entry and make its key unfindable, so a new test
      // key that collides is reported here by name.
      EXPECT_EQ(slot, 0) << es[i].key;
      // The first entry is stored as 1, since 0 already marks a free slot.
      slot = static_cast<std::uint16_t>(i + 1);
    }
    return s;
  }

  WebAssetBundle bundle() const {
    // The seed 0 has to match the one `make_slots` hashed with, or lookups would go to other
    // slots.
    return WebAssetBundle(StaticMap<StoredAsset>{entries, slots, 0}, global,
                          StaticMap<PageHashes>{pages, page_slots, 0});
  }
};

TEST(AssetServing, FallbacksPolicyKeysAndBrokenStreams) {
  // Half of a valid stream: the decoder runs out of input before the end.
  std::vector<std::uint8_t> truncated = brotli(std::string(5000, 'x') + "tail");
  truncated.resize(truncated.size() / 2);
  // A complete stream followed by one stray byte, which must count as broken although the text
  // before it decodes.
  std::vector<std::uint8_t> trailing = brotli("page");
  trailing.push_back(0);
  FakeBundle fake({{"/index.html", brotli("home")},
                   {"/settings.html", brotli("settings page")},
                   {"/docs/index.html", brotli("docs page")},
                   {"/old.htm", brotli("htm")},
                   {"/LOUD.HTML", brotli("loud")},
                   {"/broken.html", truncated},
                   {"/junk.html", {0xff, 0xff, 0xff, 0xff}},
                   {"/trailing.html", trailing}});
  WebAssetBundle bundle = fake.bundle();

  struct Case {
    std::string_view path, key, body;
    bool policy;
  };
  // A path without an extension may resolve to its `.html` file or to the `index.html` of a
  // directory. Only the exact lower-case ending `.html` earns a policy, so `/old.htm` and
  // `/LOUD.HTML` are served without one. Files that do not decode act as if absent, and keys are
  // case-sensitive, so `/Settings.html` ends at the start page.
  for (const Case& c : std::initializer_list<Case>{
           {"/settings", "/settings.html", "settings page", true},
           {"/settings/", "/settings.html", "settings page", true},
           {"/docs", "/docs/index.html", "docs page", true},
           {"/old.htm", "/old.htm", "htm", false},
           {"/LOUD.HTML", "/LOUD.HTML", "loud", false},
           {"/broken.html", "/index.html", "home", true},
           {"/junk.html", "/index.html", "home", true},
           {"/trailing.html", "/index.html", "home", true},
           {"/Settings.html", "/index.html", "home", true},
       }) {
    auto served = serve_asset(bundle, c.path, "default-src 'self'");
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(as_text(served->body), c.body) << c.path;
    EXPECT_EQ(served->policy.has_value(), c.policy) << c.path;
  }
  // Global hashes fill script-src, and the page's own style hash opens a style-src after it.
  EXPECT_EQ(serve_asset(bundle, "/", "default-src 'self'")->policy,
            "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'; "
            "style-src 'self' 'sha256-S'");

  FakeBundle empty({{"/app.js", brotli("x")}});
  // Without an `/index.html` the last fallback has nothing to give, so there is no answer at all.
  EXPECT_FALSE(serve_asset(empty.bundle(), "/", "default-src 'self'").has_value());
}

TEST(AssetServing, AKeyIsAbsentEvenWhenItHashesToAnotherKeysSlot) {
  std::vector<std::uint8_t> stream = brotli("only");
  std::vector<StoredAsset> entries{{"/only.js", stream}};
  std::vector<std::uint16_t> one_slot{1};  // every key hashes here
  std::vector<PageHashes> no_pages;
  std::vector<std::uint16_t> no_slots;
  WebAssetBundle bundle(StaticMap<StoredAsset>{entries, one_slot, 0}, {},
                        StaticMap<PageHashes>{no_pages, no_slots, 0});
  // With one slot each hash modulo 1 is 0, so every lookup lands on entry 0 and only the key
  // comparison can refuse it. `/only.j` would pass a comparison that stopped at the shorter
  // length.
  EXPECT_TRUE(bundle.get("/only.js"));
  EXPECT_FALSE(bundle.get("/other.js"));
  EXPECT_FALSE(bundle.get("/only.j"));
}

TEST(AssetServing, RequestPathsBecomeTableKeys) {
  struct Case {
    std::string_view path, key;
  };
  // Empty and `.` segments vanish, but an encoded `..` stays an ordinary part of the key. Bytes
  // that are not valid UTF-8, alone or cut off, become U+FFFD, written EF BF BD. A percent sign
  // without two hex digits stays as typed.
  for (const Case& c : std::initializer_list<Case>{
           {"", "/index.html"},
           {"/", "/index.html"},
           {"index.html", "/index.html"},
           {"/a/b/", "/a/b"},
           {"/a//b", "/a/b"},
           {"/a/./b", "/a/b"},
           {"/index%2Ehtml", "/index.html"},
           {"/%2e%2E", "/.."},
           {"/caf%C3%A9", "/caf\xC3\xA9"},
           {"/bad%FF", "/bad\xEF\xBF\xBD"},
           {"/half%C3", "/half\xEF\xBF\xBD"},
           {"/50%", "/50%"},
           {"/%zz", "/%zz"},
       })
    EXPECT_EQ(asset_key_for_path(c.path), c.key) << '"' << c.path << '"';
}

TEST(AssetServing, PolicyCompletion) {
  std::vector<PolicyHash> scripts{{PolicyHash::Kind::Script, "'sha256-1'"}};
  std::vector<PolicyHash> both{{PolicyHash::Kind::Script, "'sha256-1'"},
                               {PolicyHash::Kind::Style, "'sha256-2'"}};
  struct Case {
    std::string_view csp;
    // A reference, so the lists must be named variables that outlive the loop.
    const std::vector<PolicyHash>& hashes;
    std::string_view want;
  };
  std::vector<PolicyHash> none;
  // An existing directive keeps its place and its sources, gains 'self' if it lacks it, then the
  // hashes. A missing directive is added at the end, so in the last case style-src comes first
  // although the script hash leads the list. Without hashes the policy stays as it is.
  for (const Case& c : std::initializer_list<Case>{
           {"default-src 'self'", none, "default-src 'self'"},
           {"default-src 'self'", scripts, "default-src 'self'; script-src 'self' 'sha256-1'"},
           {"script-src 'self' blob:", scripts, "script-src 'self' blob: 'sha256-1'"},
           {"script-src blob:;  img-src data:", scripts,
            "script-src blob: 'self' 'sha256-1'; img-src data:"},
           {"style-src 'unsafe-inline'", both,
            "style-src 'unsafe-inline' 'self' 'sha256-2'; script-src 'self' 'sha256-1'"},
       })
    EXPECT_EQ(complete_policy(c.csp, c.hashes), c.want) << c.csp;
}

}  // namespace
}  // namespace zembra

namespace zembra {
namespace {

TEST(AssetServing, WorkersGetAPolicyOfTheirOwn) {
  struct Case {
    std::string_view key;
    bool worker;
  };
  // The name must start right after a slash, so `my-answer.worker-x.js` is no worker, and it must
  // end in `.js`, which rules out source maps.
  for (auto [key, worker] : {Case{"/assets/answer.worker-Ab12.js", true},
                             {"/assets/answer.worker-Ab12.js.map", false},
                             {"/assets/index-Ab12.js", false},
                             {"/answer.worker-x.js", true},
                             {"/assets/my-answer.worker-x.js", false},
                             {"/assets/sandbox.worker.js", true},
                             {"/assets/sandbox.worker.js.map", false},
                             {"/assets/sandbox.worker.post.js", true},
                             {"/assets/sandbox-worker.js", false},
                             {"/assets/format.worker-Ab12.js", true},
                             {"/assets/pdf.worker-Ab12.js", true},
                             {"/assets/pdf.worker-Ab12.js.map", false},
                             {"/assets/import.worker-Ab12.js", true}})
    EXPECT_EQ(worker_policy_for(key).has_value(), worker) << key;

  WebAssetBundle bundle = embedded_web_assets();
  std::string worker_key;
  for (const StoredAsset& e : bundle.entries())
    if (e.key.find("/answer.worker-") != std::string_view::npos) worker_key = e.key;
  ASSERT_FALSE(worker_key.empty()) << "the UI build has no answer worker";
  auto served = serve_asset(bundle, worker_key, "default-src 'self'");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->policy, "default-src 'none'; connect-src 'self'");

  // The script sandbox may compile code and nothing else; the page's policy never may.
  auto sandbox = serve_asset(bundle, "/assets/sandbox.worker.js", "default-src 'self'");
  ASSERT_TRUE(sandbox);
  // A missing file would still be served, as the start page, so the resolved key is what proves
  // that the sandbox is in the build.
  EXPECT_EQ(sandbox->key, "/assets/sandbox.worker.js") << "the UI build has no script sandbox";
  EXPECT_EQ(sandbox->policy, "default-src 'none'; script-src 'self' 'unsafe-eval'");
  // The response formatter and the PDF reader reach nothing at all.
  for (std::string_view prefix : {"/format.worker-", "/pdf.worker-", "/import.worker-"}) {
    std::string key;
    for (const StoredAsset& e : bundle.entries())
      if (e.key.find(prefix) != std::string_view::npos && e.key.ends_with(".js")) key = e.key;
    ASSERT_FALSE(key.empty()) << "the UI build has no " << prefix;
    auto served = serve_asset(bundle, key, "default-src 'self'");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->policy, "default-src 'none'") << key;
  }
  auto page = serve_asset(bundle, "/", "default-src 'self'");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->policy->find("unsafe-eval"), std::string::npos) << *page->policy;
}

// The generator tries seeds until every key has a slot of its own; that only works when each
// seed gives the keys a new layout, also for a power-of-two table where a slot is the hash's
// low bits.
TEST(AssetServing, EverySeedGivesTheKeysANewLayout) {
  const std::string_view keys[] = {"index.html", "assets/index-a1.js", "assets/index-b2.css",
                                   "assets/answer.worker-c3.js", "icon.png", "assets/d4.js",
                                   "assets/e5.js", "assets/f6.js"};
  // A power of two, so the modulo keeps just the low four bits of the hash.
  constexpr std::uint64_t kSlots = 16;
  std::set<std::vector<std::uint64_t>> layouts;
  int free_of_collisions = 0;
  for (std::uint64_t seed = 0; seed < 4096; ++seed) {
    std::vector<std::uint64_t> layout;
    for (std::string_view key : keys) layout.push_back(static_map_hash(seed, key) % kSlots);
    // A set drops duplicates, so the sizes agree only when all eight slots differ; the comparison
    // adds 1 or 0.
    free_of_collisions += std::set(layout.begin(), layout.end()).size() == layout.size();
    layouts.insert(std::move(layout));
  }
  // Eight keys in 16 slots have 16^8 layouts, about 4.3 billion, so 4096 good seeds hardly ever
  // repeat one. A seed that only shifted every slot by the same amount would give at most 16
  // layouts.
  EXPECT_GT(layouts.size(), 4000u);
  // 8 keys in 16 slots: about 12% of random layouts are free of collisions.
  EXPECT_GT(free_of_collisions, 300);
}

}  // namespace
}  // namespace zembra
