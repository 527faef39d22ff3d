/*
 * Decodes minisign keys and signatures from text to bytes and checks them with libsodium. The text
 * goes through file_text and lines_of, and its base64 lines through from_base64. signed_comment
 * and verify both start with parse_signature, which compares the key id and verifies the comment;
 * verify then checks the signature over the data itself.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "lib/text.hpp"

namespace zembra::updater {
namespace {

using Fail = std::unexpected<std::string>;

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The local static makes concurrent first callers wait for one sodium_init, which answers 0 the
// first time and 1 when already initialised.
void init_sodium_once() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

// Standard base64, with or without padding; nothing when it is not base64.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  init_sodium_once();
  std::string clean;
  for (char ch : text)
    if (ch != '\r' && ch != '\n' && ch != ' ' && ch != '\t') clean.push_back(ch);
  if (clean.empty()) return std::nullopt;
  // Decoded bytes are fewer than the characters they come from, so the text's size is room enough.
  std::vector<std::uint8_t> out(clean.size());
  std::size_t length = 0;
  const char* end = nullptr;
  for (int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING}) {
    // Given an end pointer, sodium_base642bin succeeds even when it stops early at a foreign
    // character, so the end must also be the text's end.
    if (sodium_base642bin(out.data(), out.size(), clean.data(), clean.size(), nullptr, &length,
                          &end, variant) == 0 &&
        end == clean.data() + clean.size()) {
      out.resize(length);
      return out;
    }
  }
  return std::nullopt;
}

// The lines of a text, without their line ends; empty lines dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    // Without this stop, npos + 1 would wrap to 0 and the last line would be read for ever.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// A file's text given either as itself or as its base64.
std::string file_text(std::string_view given) {
  if (given.find("untrusted comment:") != std::string_view::npos) return std::string(given);
  auto decoded = from_base64(given);
  if (!decoded) return std::string(given);
  return std::string(decoded->begin(), decoded->end());
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  std::string file = file_text(trim_ascii_space(text));
  std::vector<std::string_view> lines = lines_of(file);
  std::string_view key_line;
  if (lines.size() == 1 && !lines[0].starts_with("untrusted comment:"))
    key_line = lines[0];
  else if (lines.size() >= 2 && lines[0].starts_with("untrusted comment:"))
    key_line = lines[1];
  else
    return Fail(std::string("The update public key is not a minisign public key"));
  auto bytes = from_base64(key_line);
  // 2 algorithm bytes, 8 of key id and 32 of key make 42; the copies below rely on that size.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return Fail(std::string("The update public key is not a minisign Ed25519 public key"));
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

namespace {

// A signature file's parts, its key id checked and its signed comment verified.
struct Parsed {
  std::vector<std::uint8_t> sig;  // algorithm, key id, signature over the data
  bool prehashed = false;
  std::string comment;
};

Result<Parsed> parse_signature(const PublicKey& key, std::string_view signature) {
  init_sodium_once();
  std::string file = file_text(trim_ascii_space(signature));
  std::vector<std::string_view> lines = lines_of(file);
  // Blank lines are already dropped, so four remain: untrusted comment, signature, trusted
  // comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrustedPrefix))
    return Fail(std::string("The update's signature is malformed"));
  auto sig = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // 2 algorithm bytes, 8 of key id and a 64-byte signature make 74. The fixed offsets below and in
  // verify depend on it.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return Fail(std::string("The update's signature is malformed"));
  Parsed out;
  // Small d marks a signature over the data, capital D one over its hash; verify branches on this.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
    out.prehashed = false;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
    out.prehashed = true;
  else
    return Fail(std::string("The update's signature uses an unknown algorithm"));
  // The id just names a key and proves nothing; comparing it first gives a mismatch its own
  // message.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return Fail(std::string("The update was signed with another key"));

  std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 signature bytes followed by the comment without its prefix
  // or line end: a 20-byte comment makes an 84-byte message.
  std::vector<std::uint8_t> signed_part(sig->data() + 10, sig->data() + 10 + crypto_sign_BYTES);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0)
    return Fail(std::string("The update's signed comment was changed"));
  out.sig = std::move(*sig);
  out.comment = std::string(comment);
  return out;
}

}  // namespace

Result<std::string> signed_comment(const PublicKey& key, std::string_view signature) {
  auto parsed = parse_signature(key, signature);
  if (!parsed) return Fail(parsed.error());
  return std::move(parsed->comment);
}

Result<Verified> verify(const PublicKey& key, std::string_view data, std::string_view signature) {
  auto parsed = parse_signature(key, signature);
  if (!parsed) return Fail(parsed.error());
  const std::uint8_t* detached = parsed->sig.data() + 10;
  bool good;
  if (parsed->prehashed) {
    // The signed message is the full 64-byte unkeyed BLAKE2b hash, not the file.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    good = crypto_sign_verify_detached(detached, hash.data(), hash.size(), key.key.data()) == 0;
  } else {
    good = crypto_sign_verify_detached(detached, reinterpret_cast<const unsigned char*>(data.data()),
                                       data.size(), key.key.data()) == 0;
  }
  if (!good) return Fail(std::string("The update's signature does not match its file"));
  return Verified{std::move(parsed->comment), parsed->prehashed};
}

}  // namespace zembra::updater
