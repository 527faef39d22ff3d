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
std::string deflate_piece(std::string_view piece, bool last) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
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

}  // namespace

std::string deflate_raw(std::string_view data, std::size_t chunk, unsigned threads) {
  chunk = std::clamp<std::size_t>(chunk, 1, std::size_t{1} << 30);  // zlib counts in 32 bits
  std::size_t count = std::max<std::size_t>(1, (data.size() + chunk - 1) / chunk);
  std::vector<std::string> pieces(count);
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto work = [&] {
    try {
      for (std::size_t i; (i = next.fetch_add(1)) < count;)
        pieces[i] = deflate_piece(data.substr(std::min(i * chunk, data.size()), chunk), i + 1 == count);
    } catch (...) {
      std::lock_guard lock(failure_lock);
      failure = std::current_exception();
      next = count;
    }
  };
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::size_t helpers = std::min<std::size_t>(threads, count) - 1;
  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);
  std::size_t total = 0;
  for (const std::string& p : pieces) total += p.size();
  std::string out;
  out.reserve(total);
  for (const std::string& p : pieces) out += p;
  return out;
}

}  // namespace zembra
