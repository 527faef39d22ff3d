// The web UI built into the executable, and the rules by which its pages are served.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "lib/static_map.hpp"

namespace zembra {

// One source of a content security policy, in its quoted form
// ("'sha256-<44 base64 characters>'").
struct PolicyHash {
  enum class Kind : std::uint8_t { Script = 0, Style = 1 };
  Kind kind;
  std::string_view source;
};

// One file of the UI build, stored as a raw brotli stream under its path ("/index.html").
struct StoredAsset {
  std::string_view key;
  std::span<const std::uint8_t> stored;
};

// The hashes of one page's own inline scripts and styles.
struct PageHashes {
  std::string_view key;
  std::span<const PolicyHash> hashes;
};

// What the shell serves the application's own origin from. Implementations are
// read-only and may be called from any thread.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual void prepare() = 0;
  // The plain bytes stored under `key`, or nothing when the key is unknown or its
  // stream does not decode. Every call decodes anew.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // Every stored entry in stored order, with its compressed bytes.
  virtual std::span<const StoredAsset> entries() const = 0;
  // The global script hashes in stored order, then the page's own when `page_key` is a page.
  virtual std::vector<PolicyHash> policy_hashes(std::string_view page_key) const = 0;
};

// The embedded web UI: references to constant tables of the executable, nothing copied.
class WebAssetBundle final : public AssetProvider {
 public:
  WebAssetBundle(StaticMap<StoredAsset> assets, std::span<const PolicyHash> global_hashes,
                 StaticMap<PageHashes> pages)
      : assets_(assets), global_hashes_(global_hashes), pages_(pages) {}

  void prepare() override {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  std::span<const StoredAsset> entries() const override { return assets_.entries; }
  std::vector<PolicyHash> policy_hashes(std::string_view page_key) const override;

 private:
  StaticMap<StoredAsset> assets_;
  std::span<const PolicyHash> global_hashes_;
  StaticMap<PageHashes> pages_;
};

// The table generated from the UI build output.
WebAssetBundle embedded_web_assets();

// Decodes a raw brotli stream; nothing when it is truncated or corrupt.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored);

// A response of the application's own origin.
struct ServedAsset {
  std::string key;                  // the table key that answered, e.g. "/index.html"
  std::vector<std::uint8_t> body;   // plain bytes
  std::string content_type;
  std::optional<std::string> policy;  // the Content-Security-Policy header, pages only
};

// Answers a request path ("/", "/assets/x.js", "/index%2Ehtml") from `assets`: the path is
// percent-decoded and normalised to a key, unknown keys fall back to "/index.html", and
// ".html" keys get `csp` completed with the script and style hashes. Fails with a not-found
// text only when not even "index.html" exists.
Result<ServedAsset> serve_asset(const AssetProvider& assets, std::string_view request_path,
                                std::optional<std::string_view> csp);

// The table key for a request path, before any fallback.
std::string asset_key_for_path(std::string_view request_path);

// `csp` with script-src and style-src completed by the hashes (each directive created
// when missing, "'self'" first unless present); unchanged when there are no hashes.
std::string complete_policy(std::string_view csp, std::span<const PolicyHash> hashes);

// The policy a worker script is served with, or nothing when `key` is not a worker.
std::optional<std::string_view> worker_policy_for(std::string_view key);

// The content type served for a key, chosen by its extension.
std::string_view content_type_for(std::string_view key);

}  // namespace zembra
