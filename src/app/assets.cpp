/*
 * Turns a request path into a response from a table of brotli-compressed files: the plain bytes, a
 * content type and, for pages and worker scripts, a security policy. `serve_asset` drives it: the
 * path becomes a key, the provider unpacks the first candidate it can, and the key that answered
 * decides type and policy. For a page, the given policy is split into directives, completed with
 * the page's hashes and written out again. Nothing here changes shared state, so calls need no
 * order.
 */
#include "app/assets.hpp"

#include <brotli/decode.h>

#include <memory>

#include "lib/text.hpp"

namespace zembra {
namespace {

constexpr std::size_t kStagingSize = 4096;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' that two hex digits don't follow stays as it is, so "100%" and "%zz" pass through
// unchanged. "%2E" gives 2 * 16 + 14 = 46, a dot. The result may hold any byte, valid UTF-8 or
// not.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view csp) {
  std::vector<Directive> out;
  while (!csp.empty()) {
    std::size_t semi = csp.find(';');
    std::string_view part = trim(csp.substr(0, semi));
    // The npos test ends the loop: npos + 1 wraps to 0, and `substr(0)` would hand back the whole
    // text for ever.
    csp = semi == std::string_view::npos ? std::string_view{} : csp.substr(semi + 1);
    if (part.empty()) continue;
    Directive d;
    while (!part.empty()) {
      std::size_t sp = part.find_first_of(" \t");
      std::string_view word = part.substr(0, sp);
      // `part` is trimmed before the loop and after each word, so runs of blanks never yield an
      // empty word, and the first word is the directive's name.
      if (d.name.empty())
        d.name = word;
      else
        d.sources.emplace_back(word);
      part = sp == std::string_view::npos ? std::string_view{} : trim(part.substr(sp));
    }
    out.push_back(std::move(d));
  }
  return out;
}

void add_hashes(std::vector<Directive>& policy, std::string_view name, PolicyHash::Kind kind,
                std::span<const PolicyHash> hashes) {
  std::vector<std::string_view> sources;
  for (const PolicyHash& h : hashes)
    if (h.kind == kind) sources.push_back(h.source);
  // Leaves before a directive is created: an added script-src would replace default-src for
  // scripts even with no hash to allow.
  if (sources.empty()) return;
  Directive* d = nullptr;
  for (Directive& existing : policy)
    if (existing.name == name) d = &existing;
  if (!d) d = &policy.emplace_back(Directive{std::string(name), {}});
  bool has_self = false;
  for (const std::string& s : d->sources) has_self = has_self || s == "'self'";
  // A new directive no longer falls back to default-src, so without 'self' the page's own script
  // or style files would be blocked.
  if (!has_self) d->sources.emplace_back("'self'");
  for (std::string_view s : sources) d->sources.emplace_back(s);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored) {
  struct StateDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
  };
  std::unique_ptr<BrotliDecoderState, StateDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  std::vector<std::uint8_t> out;
  // Only a first guess, as the plain size isn't known; `out` grows past it when needed.
  out.reserve(stored.size());
  std::uint8_t staging[kStagingSize];
  std::size_t avail_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  for (;;) {
    std::size_t avail_out = sizeof staging;
    std::uint8_t* next_out = staging;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    // Runs before the result is looked at, because the call that reports success may also have
    // written the last bytes. The decoder moves `next_in` and `avail_in` itself, so each round
    // goes on where the last one stopped.
    out.insert(out.end(), staging, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean it is not the stream we stored.
      if (avail_in != 0) return std::nullopt;
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // error, or the input ended inside the stream
  }
}

std::optional<std::vector<std::uint8_t>> WebAssetBundle::get(std::string_view key) const {
  const StoredAsset* entry = assets_.find(key);
  if (!entry) return std::nullopt;
  return brotli_decode(entry->stored);
}

std::vector<PolicyHash> WebAssetBundle::policy_hashes(std::string_view page_key) const {
  std::vector<PolicyHash> out(global_hashes_.begin(), global_hashes_.end());
  if (const PageHashes* page = pages_.find(page_key))
    out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  return out;
}

std::string asset_key_for_path(std::string_view request_path) {
  // "/" becomes empty here and so turns into "index.html" below; "/docs/" gives the same key as
  // "/docs".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = utf8_lossy(percent_decode(request_path));
  if (path.empty()) path = "index.html";

  std::string key;
  std::string_view rest = path;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // Dropping empty and "." parts gives one spelling per file: "/assets//./x.js" becomes
    // "/assets/x.js". A ".." is kept as an ordinary part, since keys are looked up in a table and
    // not on disk.
    if (part.empty() || part == ".") continue;
    key += '/';
    key += part;
  }
  // Still empty when the path held only slashes and dots, such as "/./".
  return key.empty() ? "/index.html" : key;
}

std::string complete_policy(std::string_view csp, std::span<const PolicyHash> hashes) {
  // The text is rebuilt from the parsed directives, so blanks and empty parts are normalised. With
  // one script hash H, "default-src 'self';" becomes "default-src 'self'; script-src 'self' H".
  std::vector<Directive> policy = parse_policy(csp);
  add_hashes(policy, "script-src", PolicyHash::Kind::Script, hashes);
  add_hashes(policy, "style-src", PolicyHash::Kind::Style, hashes);
  std::string out;
  for (const Directive& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) out += ' ' + s;
  }
  return out;
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // The dot is part of each suffix, so "x.js.map" matches ".map" and not ".js". The comparison is
  // case-sensitive.
  for (const Type& t : kTypes)
    if (ends_with(key, t.ext)) return t.type;
  return "application/octet-stream";
}

std::optional<std::string_view> worker_policy_for(std::string_view key) {
  // A worker does not inherit the page's policy; each gets its own, served with its script.
  struct Worker {
    std::string_view name_prefix, policy;
  };
  static constexpr Worker kWorkers[] = {
      {"answer.worker-", "default-src 'none'; connect-src 'self'"},
      // The response body formatter and the PDF reader work on what they are handed: nothing to
      // fetch, import or compile.
      {"format.worker-", "default-src 'none'"},
      {"pdf.worker-", "default-src 'none'"},
      // Imports are read from the text the page hands over.
      {"import.worker-", "default-src 'none'"},
      // Scripts are compiled at run time ('unsafe-eval', never granted to a page); 'none'
      // elsewhere keeps import(url), fetch and fonts off the network.
      {"sandbox.worker.", "default-src 'none'; script-src 'self' 'unsafe-eval'"},
  };
  // Without a slash `rfind` gives npos, and npos + 1 is 0, so the whole key is the file name.
  // "/assets/pdf.worker-1.js" is matched as "pdf.worker-1.js".
  std::string_view file = key.substr(key.rfind('/') + 1);
  if (!ends_with(file, ".js")) return std::nullopt;
  for (const Worker& w : kWorkers)
    if (file.starts_with(w.name_prefix)) return w.policy;
  return std::nullopt;
}

Result<ServedAsset> serve_asset(const AssetProvider& assets, std::string_view request_path,
                                std::optional<std::string_view> csp) {
  std::string key = asset_key_for_path(request_path);
  std::optional<std::vector<std::uint8_t>> body;
  // For "/docs" the order is "/docs", "/docs.html", "/docs/index.html", "/index.html". An entry
  // whose stream doesn't decode counts as missing and the next one is tried.
  for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    body = assets.get(candidate);
    if (body) {
      // From here `key` names the file that answered, so type, hashes and policy fit the body sent
      // and not the path asked for.
      key = std::move(candidate);
      break;
    }
  }
  if (!body) return std::unexpected("Asset not found: " + clip_text(request_path));

  ServedAsset out{key, std::move(*body), std::string(content_type_for(key)), std::nullopt};
  if (csp && ends_with(key, ".html")) out.policy = complete_policy(*csp, assets.policy_hashes(key));
  // Applies even when no `csp` was given. It can't overwrite a page's policy, as worker keys end
  // in ".js" and page keys in ".html".
  if (auto worker = worker_policy_for(key)) out.policy = std::string(*worker);
  return out;
}

}  // namespace zembra
