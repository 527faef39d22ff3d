#include "lib/deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zembra {
namespace {

// Room for `size` bytes in `out`, keeping what it holds; the new room is not cleared, so memory
// the output never reaches is never touched.
void grow_to(std::string& out, std::size_t size) {
  out.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
}

// One piece as a run of non-final blocks (or the final ones when `last`). The output starts
// small and grows as needed: text compresses to a small part of itself, and the pieces are
// made side by side, so room for their worst case would hold about as much again as the input.
std::string deflate_piece(std::string_view piece, bool last, int level) {
  z_stream z{};
  if (deflateInit2(&z, std::clamp(level, 1, 9), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflate: out of memory");
  const std::size_t bound = deflateBound(&z, piece.size()) + 16;
  std::string out;
  grow_to(out, std::min(bound, piece.size() / 8 + 4096));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  z.avail_in = static_cast<uInt>(piece.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  bool done = false;
  // Each round either finishes or fills the output; the output's size at least doubles each
  // time, and more than the bound is never needed.
  for (int round = 0; round < 64; ++round) {
    int rc = deflate(&z, flush);
    done = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    if (done || (rc != Z_OK && rc != Z_BUF_ERROR) || z.avail_out != 0 || out.size() >= bound) break;
    std::size_t used = z.total_out;
    grow_to(out, std::min(std::max(out.size() * 2, out.size() + 1), bound));
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = static_cast<uInt>(out.size() - used);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  if (!done) throw std::runtime_error("deflate: the output did not fit its bound");
  return out;
}

// Runs `job(i)` for every i below `count` on up to `threads` threads (0: one per CPU), this
// one included; the first failure is thrown once all have stopped.
template <class Job>
void side_by_side(std::size_t count, unsigned threads, Job job) {
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto work = [&] {
    try {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) job(i);
    } catch (...) {
      std::lock_guard lock(failure_lock);
      failure = std::current_exception();
      next = count;
    }
  };
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::size_t helpers = std::min<std::size_t>(std::max<std::size_t>(threads, 1), std::max<std::size_t>(count, 1)) - 1;
  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

std::string deflate_raw(std::string_view data, std::size_t chunk, unsigned threads, int level) {
  chunk = std::clamp<std::size_t>(chunk, 1, std::size_t{1} << 30);  // zlib counts in 32 bits
  std::size_t count = std::max<std::size_t>(1, (data.size() + chunk - 1) / chunk);
  std::vector<std::string> pieces(count);
  side_by_side(count, threads, [&](std::size_t i) {
    pieces[i] = deflate_piece(data.substr(std::min(i * chunk, data.size()), chunk), i + 1 == count, level);
  });
  std::size_t total = 0;
  for (const std::string& p : pieces) total += p.size();
  std::string out;
  out.reserve(total);
  for (const std::string& p : pieces) out += p;
  return out;
}

std::vector<std::string> deflate_raw_each(const std::vector<std::string_view>& parts, unsigned threads, int level) {
  std::vector<std::string> out(parts.size());
  side_by_side(parts.size(), threads,
               [&](std::size_t i) { out[i] = deflate_raw(parts[i], parts[i].size() + 1, 1, level); });
  return out;
}

namespace {

// Inflates `data` as one raw DEFLATE stream or, with `joined`, as complete streams one after
// another (each started afresh where the one before it ended), into one text.
Result<std::string> inflate_streams(std::string_view data, std::size_t limit, bool joined) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflate: out of memory");
  std::string out;
  // One byte past the limit tells an output of exactly `limit` bytes from a longer one.
  const std::size_t room = limit + 1;
  // Text compresses to a tenth of itself or less; the output grows as it fills.
  grow_to(out, std::min(room, std::max<std::size_t>(data.size() * 8, 4096)));
  std::size_t in_used = 0;
  // What the streams before the current one gave (zlib counts the current one only).
  std::size_t out_before = 0;
  int rc = Z_OK;
  while (true) {
    // zlib counts in 32 bits: feed and fill at most 1 GiB a round.
    std::size_t in_left = data.size() - in_used;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + in_used));
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, std::size_t{1} << 30));
    std::size_t out_used = out_before + z.total_out;
    if (out_used == out.size()) {
      if (out.size() >= room) break;
      grow_to(out, std::min(room, std::max(out.size() * 2, out.size() + 1)));
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data() + out_used);
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - out_used, std::size_t{1} << 30));
    const uInt fed = z.avail_in;
    rc = inflate(&z, Z_NO_FLUSH);
    in_used += fed - z.avail_in;
    if (rc == Z_STREAM_END && joined && in_used < data.size()) {
      out_before += z.total_out;
      if (inflateReset(&z) != Z_OK) break;
      continue;
    }
    if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) break;
    // The input ran out before the stream ended: it was cut short.
    if (rc == Z_BUF_ERROR && z.avail_out != 0) break;
  }
  const std::size_t total = out_before + z.total_out;
  inflateEnd(&z);
  if (total > limit)
    return std::unexpected("the data inflates to more than " + std::to_string(limit) + " bytes");
  if (rc == Z_STREAM_END && in_used == data.size()) {
    out.resize(total);
    return out;
  }
  return std::unexpected(std::string("the data is not complete raw DEFLATE"));
}

}  // namespace

Result<std::string> inflate_raw(std::string_view data, std::size_t limit) {
  return inflate_streams(data, limit, false);
}

Result<std::string> inflate_raw_joined(std::string_view data, std::size_t limit) {
  return inflate_streams(data, limit, true);
}

}  // namespace zembra
