// Build-time generator: turns the UI build output folder into a C++ source file holding
// every file as a brotli stream, the sorted SHA-256 hashes of the scripts and the hashes of
// each page's inline scripts and styles, with collision-free lookup tables over both.
//
//   embed_assets <dist folder> <output .cpp>

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/static_map.hpp"

namespace fs = std::filesystem;

namespace {

struct Hash {
  int kind;  // 0 script, 1 style
  std::string source;
};

struct File {
  std::string key;
  std::string plain;
  std::string stored;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string brotli(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string sha256_source(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Inline <script> elements (without src) and <style> elements of a page, as policy hashes.
std::vector<Hash> inline_hashes(const std::string& html) {
  std::vector<Hash> out;
  std::string low = lower(html);
  for (auto [tag, kind] : {std::pair<std::string, int>{"script", 0}, {"style", 1}}) {
    std::size_t pos = 0;
    while ((pos = low.find("<" + tag, pos)) != std::string::npos) {
      std::size_t after = pos + 1 + tag.size();
      if (after >= low.size() || !(low[after] == '>' || std::isspace((unsigned char)low[after]))) {
        pos = after;
        continue;
      }
      std::size_t open_end = low.find('>', after);
      if (open_end == std::string::npos) break;
      std::string attrs = low.substr(after, open_end - after);
      std::size_t close = low.find("</" + tag, open_end);
      if (close == std::string::npos) break;
      bool external = kind == 0 && attrs.find("src") != std::string::npos;
      if (!external) out.push_back({kind, sha256_source(html.substr(open_end + 1, close - open_end - 1))});
      pos = close;
    }
  }
  return out;
}

// Finds a seed for which every key gets a slot of its own. With twice as many slots as keys
// the chance that a seed fits falls like e^(-keys/4): about 3 in a million for 44 files, so
// when a table size yields no seed the table doubles and the search starts again.
template <class Keys>
std::pair<std::uint64_t, std::vector<std::uint16_t>> build_slots(const Keys& keys) {
  for (std::size_t size = std::max<std::size_t>(1, keys.size() * 2); size <= keys.size() * 64 + 64; size *= 2) {
    for (std::uint64_t seed = 0; seed < 1000000; ++seed) {
      std::vector<std::uint16_t> slots(size, 0);
      bool ok = true;
      for (std::size_t i = 0; i < keys.size() && ok; ++i) {
        auto& slot = slots[zembra::static_map_hash(seed, keys[i]) % size];
        ok = slot == 0;
        slot = static_cast<std::uint16_t>(i + 1);
      }
      if (ok) return {seed, slots};
    }
  }
  throw std::runtime_error("no collision-free seed found");
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_slots(std::ostream& out, const std::string& name, const std::vector<std::uint16_t>& slots) {
  out << "constexpr std::uint16_t " << name << "[] = {";
  for (std::size_t i = 0; i < slots.size(); ++i) out << (i ? "," : "") << slots[i];
  out << "};\n";
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <dist folder> <output .cpp>\n";
    return 2;
  }
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  fs::path dist = argv[1];
  if (!fs::is_directory(dist)) throw std::runtime_error("not a folder: " + dist.string());

  std::vector<File> files;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    std::string plain = read_file(e.path());
    files.push_back({key, plain, brotli(plain)});
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  if (files.empty()) throw std::runtime_error("the UI build output is empty: " + dist.string());

  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<Hash>>> pages;
  for (const File& f : files) {
    if (f.key.ends_with(".js")) script_hashes.push_back(sha256_source(f.plain));
    if (f.key.ends_with(".html")) pages.emplace_back(f.key, inline_hashes(f.plain));
  }
  std::sort(script_hashes.begin(), script_hashes.end());
  if (pages.empty()) throw std::runtime_error("the UI build output has no HTML page");

  std::ostringstream out;
  out << "// Generated by tools/embed_assets from the UI build output. Do not edit.\n"
         "#include \"app/assets.hpp\"\n\nnamespace zembra {\nnamespace {\n\n";
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < files.size(); ++i) {
    keys.push_back(files[i].key);
    out << "// " << files[i].key << ": " << files[i].plain.size() << " bytes\n"
        << "constexpr std::uint8_t kAsset" << i << "[] = {";
    const std::string& s = files[i].stored;
    for (std::size_t j = 0; j < s.size(); ++j) {
      if (j % 24 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(s[j])) << ",";
    }
    out << "};\n";
  }
  out << "\nconstexpr StoredAsset kAssets[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i)
    out << "    {" << cpp_string(files[i].key) << ", kAsset" << i << "},\n";
  out << "};\n";
  auto [asset_seed, asset_slots] = build_slots(keys);
  write_slots(out, "kAssetSlots", asset_slots);

  out << "\nconstexpr PolicyHash kGlobalHashes[] = {\n";
  for (const std::string& h : script_hashes)
    out << "    {PolicyHash::Kind::Script, " << cpp_string(h) << "},\n";
  if (script_hashes.empty()) out << "    {PolicyHash::Kind::Script, \"\"},\n";
  out << "};\nconstexpr std::size_t kGlobalHashCount = " << script_hashes.size() << ";\n\n";

  std::vector<std::string> page_keys;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    page_keys.push_back(pages[i].first);
    out << "constexpr PolicyHash kPage" << i << "[] = {";
    for (const Hash& h : pages[i].second)
      out << "{PolicyHash::Kind::" << (h.kind == 0 ? "Script" : "Style") << ", "
          << cpp_string(h.source) << "},";
    if (pages[i].second.empty()) out << "{PolicyHash::Kind::Script, \"\"}";
    out << "};\n";
  }
  out << "constexpr PageHashes kPages[] = {\n";
  for (std::size_t i = 0; i < pages.size(); ++i)
    out << "    {" << cpp_string(pages[i].first) << ", std::span<const PolicyHash>(kPage" << i
        << ", " << pages[i].second.size() << ")},\n";
  out << "};\n";
  auto [page_seed, page_slots] = build_slots(page_keys);
  write_slots(out, "kPageSlots", page_slots);

  out << "\n}  // namespace\n\nWebAssetBundle embedded_web_assets() {\n"
      << "  return WebAssetBundle(StaticMap<StoredAsset>{kAssets, kAssetSlots, " << asset_seed
      << "ull},\n                        std::span<const PolicyHash>(kGlobalHashes, "
         "kGlobalHashCount),\n                        StaticMap<PageHashes>{kPages, kPageSlots, "
      << page_seed << "ull});\n}\n\n}  // namespace zembra\n";

  // Leave the previous file alone when nothing changed, so the build does not recompile it.
  std::string text = out.str();
  std::ifstream old(argv[2], std::ios::binary);
  if (old) {
    std::ostringstream s;
    s << old.rdbuf();
    if (s.str() == text) return 0;
  }
  std::ofstream(argv[2], std::ios::binary) << text;
  return 0;
} catch (const std::exception& e) {
  std::cerr << "embed_assets: " << e.what() << "\n";
  return 1;
}
