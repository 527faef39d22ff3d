// Lookup tables generated at build time: every key has a slot of its own, so a
// lookup hashes the key once and compares it with one stored key.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zembra {

// FNV-1a over the key, started from a seed the generator chose so that no two
// keys of one table share a slot. FNV's multiply only carries upwards, so the low bits
// of its result depend only on the low bits of the seed; the final mix spreads every
// bit of the seed over the bits a slot number is taken from.
constexpr std::uint64_t static_map_hash(std::uint64_t seed, std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

// Entries keep their stored order; `slots[hash % slots.size()]` holds an entry's
// index plus one, or 0 for an empty slot. Entry must have a `key` member.
template <class Entry>
struct StaticMap {
  std::span<const Entry> entries;
  std::span<const std::uint16_t> slots;
  std::uint64_t seed = 0;

  // The entry stored under exactly `key`, or nullptr.
  const Entry* find(std::string_view key) const {
    if (slots.empty()) return nullptr;
    std::uint16_t slot = slots[static_map_hash(seed, key) % slots.size()];
    if (slot == 0) return nullptr;
    const Entry& e = entries[slot - 1];
    return e.key == key ? &e : nullptr;
  }
};

}  // namespace zembra
