// Signatures in minisign's format: Ed25519 over the file (legacy) or over its BLAKE2b-512 hash
// (prehashed), with a second signature over the first and the signed ("trusted") comment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace zembra::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A public key given as the base64 of its two-line file (what the configuration holds), as
// the file's text, or as the file's second line alone.
Result<PublicKey> parse_public_key(std::string_view text);

// What a signature that checked out says.
struct Verified {
  std::string trusted_comment;
  bool prehashed = false;
};

// The signed ("trusted") comment of `signature`, once the key id is `key`'s and the global
// signature over the signature and the comment holds; the file is not looked at.
Result<std::string> signed_comment(const PublicKey& key, std::string_view signature);

// Checks `signature` (the text of a .minisig file, or the base64 of that text) over `data`:
// the key id must be `key`'s, the signature over the data must hold, and so must the global
// signature over the signature and the trusted comment, so an edited comment is refused too.
Result<Verified> verify(const PublicKey& key, std::string_view data, std::string_view signature);

}  // namespace zembra::updater
