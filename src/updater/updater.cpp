/*
 * Takes an update from manifest to replaced executable. Updater::check fetches the manifest, picks
 * the platform's release, compares its signed version with the manifest's and keeps the offer
 * under an id; download_and_install looks that id up, streams the file to a temporary one,
 * verifies it and renames it. Both go through fetch, which hands the work to the send loop and
 * blocks, so neither may be called on the loop's own thread. The mutex guards the offers and the
 * id counter and is not held during network or disk work.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "http/cancel.hpp"
#include "http/send_loop.hpp"
#include "http/transfer.hpp"
#include "lib/json_parse.hpp"
#include "lib/os_error.hpp"
#include "lib/text.hpp"

namespace zembra::updater {
namespace {

using Fail = std::unexpected<std::string>;

// The largest manifest read; a manifest is a few hundred bytes.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;

// Build metadata is not kept, so versions that differ only in it compare as equal.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // empty: a release
};

// The whole text must be digits that fit 64 bits: "", "-1", "12a" and an overflowing number all
// give nothing.
std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

// Strips from the outside in: "v1.2.3-rc.1+5" loses the "v", then "+5", then gives "rc.1" to pre,
// which leaves "1.2.3" to split at its dots.
std::optional<Version> parse_version(std::string_view text) {
  text = trim_ascii_space(text);
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  // Cut before the dash is looked for, so a hyphen inside the build part does not start a
  // pre-release.
  text = text.substr(0, text.find('+'));
  Version v;
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::size_t d1 = text.find('.');
  std::size_t d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto a = number(text.substr(0, d1)), b = number(text.substr(d1 + 1, d2 - d1 - 1)),
       c = number(text.substr(d2 + 1));
  if (!a || !b || !c) return std::nullopt;
  v.major = *a, v.minor = *b, v.patch = *c;
  return v;
}

// Pre-release identifiers: numbers below words, numbers by value, words by their bytes.
int compare_pre(std::string_view a, std::string_view b) {
  // One identifier per round, and the first difference decides. "rc.2" against "rc.10": "rc" ties,
  // then 2 is below 10 by value, so the result is -1.
  while (true) {
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : a.empty() ? -1 : 1;
    std::string_view x = a.substr(0, a.find('.')), y = b.substr(0, b.find('.'));
    auto nx = number(x), ny = number(y);
    int c;
    if (nx && ny)
      c = *nx < *ny ? -1 : *nx > *ny ? 1 : 0;
    else if (nx || ny)
      c = nx ? -1 : 1;
    else
      c = x.compare(y) < 0 ? -1 : x.compare(y) > 0 ? 1 : 0;
    if (c) return c;
    // The last identifier has no dot after it, so size + 1 would run past the end without the min.
    a.remove_prefix(std::min(a.size(), x.size() + 1));
    b.remove_prefix(std::min(b.size(), y.size() + 1));
    // When all shared identifiers tie, the shorter list is lower: "rc" comes before "rc.1".
    if (a.empty() != b.empty()) return a.empty() ? -1 : 1;
    if (a.empty()) return 0;
  }
}

// A missing member and one that is not a string both read as empty, which callers treat as absent
// where they need a value.
std::string text_member(const Json& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What one fetch saw.
struct Fetched {
  int status = 0;
  std::optional<std::uint64_t> length;
};

// One GET over the send loop. `on_start` gets the announced length once the head arrived,
// `on_data` each chunk of the body (false stops the read). Waits for the end.
Result<Fetched> fetch(http::SendLoop& loop, const UpdaterConfig& config, const std::string& url,
                      std::optional<std::chrono::milliseconds> time_limit,
                      std::function<void(std::optional<std::uint64_t>)> on_start,
                      std::function<bool(std::string_view)> on_data) {
  // Holds for the manifest's address and for the download address the manifest names.
  if (!url.starts_with("https://"))
    return Fail("Updates are only fetched over HTTPS, not from " + clip_text(url));
  struct State {
    http::CancelSignal cancel;
    std::unique_ptr<http::Transfer> transfer;
    Fetched fetched;
    std::function<void(std::optional<std::uint64_t>)> on_start;
    std::function<bool(std::string_view)> on_data;
    std::promise<Result<Fetched>> done;
  };
  // Shared between this call and the loop's closures, so it lives until the last of them is gone.
  auto state = std::make_shared<State>();
  state->on_start = std::move(on_start);
  state->on_data = std::move(on_data);
  http::HopRequest hop;
  hop.method = "GET";
  hop.url = url;
  hop.headers = {{"Accept", "application/json, application/octet-stream"}};
  hop.verify_tls = true;
  hop.ca_file = config.ca_file;
  hop.time_left = time_limit;
  auto future = state->done.get_future();
  // The caller is blocked on the future meanwhile, so on_start and on_data may use its locals by
  // reference without a lock.
  loop.post([state, hop, &loop] {
    auto transfer = http::Transfer::create(hop);
    if (!transfer) return state->done.set_value(Fail(transfer.error()));
    state->transfer = std::move(*transfer);
    // The listeners get a plain pointer: the state owns the transfer, and a shared pointer held
    // inside it would keep both alive for ever.
    state->transfer->listen(
        state->cancel,
        [state = state.get()](const http::HopHead& head) {
          state->fetched.status = head.status;
          state->fetched.length = head.contentLength;
          // A redirect counts as a failure too: a 302 has its body discarded, on_start is not
          // called, and the completion below reports the status.
          if (head.status < 200 || head.status > 299) return http::BodyMode::Discard;
          state->on_start(head.contentLength);
          return http::BodyMode::Read;
        },
        [state = state.get()](std::string_view chunk) { return state->on_data(chunk); });
    // This closure's shared pointer keeps the state, and with it the transfer, alive until the
    // exchange ends.
    bool added = loop.add(state->transfer->easy(), [state](CURLcode rc) {
      http::HopEnd end = state->transfer->end(rc);
      if (end.how == http::HopEnd::How::Failed || end.how == http::HopEnd::How::Cancelled)
        return state->done.set_value(
            Fail("Could not reach the update server: " +
                 (end.detail.empty() ? std::string(curl_easy_strerror(end.code)) : end.detail)));
      if (state->fetched.status < 200 || state->fetched.status > 299)
        return state->done.set_value(
            Fail("The update server answered " + std::to_string(state->fetched.status)));
      if (end.how == http::HopEnd::How::Stopped)
        return state->done.set_value(Fail(std::string("The update is larger than expected")));
      state->done.set_value(state->fetched);
    });
    // The promise must be answered here as well, or the caller would wait for ever.
    if (!added) state->done.set_value(Fail(std::string("Could not start the update's download")));
  });
  return future.get();
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return std::nullopt;
  // Compared as numbers, so 1.10.0 is above 1.9.9.
  for (auto [p, q] : {std::pair{x->major, y->major}, {x->minor, y->minor}, {x->patch, y->patch}})
    if (p != q) return p < q ? -1 : 1;
  // A release is above its own pre-releases: 1.2.3 against 1.2.3-rc.1 gives 1.
  if (x->pre.empty() || y->pre.empty())
    return x->pre.empty() == y->pre.empty() ? 0 : x->pre.empty() ? 1 : -1;
  return compare_pre(x->pre, y->pre);
}

Result<std::optional<Offer>> offer_from_manifest(const Json& manifest, std::string_view platform,
                                                 std::string_view current) {
  if (!manifest.is_object()) return Fail(std::string("The update manifest is not a JSON object"));
  Offer offer;
  offer.version = text_member(manifest, "version");
  auto newer = compare_versions(offer.version, current);
  if (!newer) return Fail("The update manifest names no valid version: " + clip_text(offer.version));
  // Decided before the platforms are read: a manifest that is not newer gives nothing, not an
  // error, even when it lacks this platform.
  if (*newer <= 0) return std::optional<Offer>();
  offer.notes = text_member(manifest, "notes");
  offer.date = text_member(manifest, "pub_date");
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(platform) ||
      !(*platforms)[std::string(platform)].is_object())
    return Fail("The update manifest has no release for " + std::string(platform));
  const Json& entry = (*platforms)[std::string(platform)];
  offer.url = text_member(entry, "url");
  offer.signature = text_member(entry, "signature");
  if (offer.url.empty() || offer.signature.empty())
    return Fail("The update manifest's release for " + std::string(platform) +
                " lacks its url or signature");
  // An absent or null size means undeclared; a negative, fractional or text one is an error.
  if (auto size = entry.find("size"); size != entry.end() && !size->is_null()) {
    if (!size->is_number_unsigned())
      return Fail("The update manifest's size for " + std::string(platform) + " is not a number of bytes");
    offer.size = size->get<std::uint64_t>();
  }
  return std::optional<Offer>(std::move(offer));
}

Status check_signed_version(std::string_view trusted_comment, std::string_view offered,
                            std::string_view current) {
  std::optional<std::string_view> named;
  // Takes the first word that starts with "version:", so "timestamp:5 version:0.1.17" names
  // 0.1.17. A later one is not looked at, even when the first is empty.
  for (std::string_view rest = trusted_comment; !rest.empty() && !named;) {
    std::size_t end = rest.find_first_of(" \t");
    std::string_view word = rest.substr(0, end);
    if (word.starts_with("version:")) named = word.substr(8);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  if (!named || named->empty())
    return Fail(std::string("This update is refused: its signature names no version"));
  // Compared as text, so "v0.1.17" does not match "0.1.17" although compare_versions holds them
  // equal.
  if (*named != offered)
    return Fail("This update is refused: its signature is for version " + clip_text(*named) +
                ", but the update manifest offers " + clip_text(offered));
  auto newer = compare_versions(*named, current);
  if (!newer || *newer <= 0)
    return Fail("This update is refused: its signed version " + clip_text(*named) +
                " is not newer than this version (" + std::string(current) + ")");
  return {};
}

const std::filesystem::path& own_executable() {
  // When the link cannot be read, the empty path is what is kept.
  static const std::filesystem::path path = [] {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
  }();
  return path;
}

bool Updater::can_replace_executable() const {
  const auto& exe = config_.executable;
  if (exe.empty()) return false;
  // The install creates and renames a file in the folder, so write access to the executable alone
  // is not enough. A bare file name has an empty parent path and gives false.
  return ::access(exe.c_str(), W_OK) == 0 && ::access(exe.parent_path().c_str(), W_OK) == 0;
}

Result<std::optional<Offer>> Updater::check(std::chrono::milliseconds time_limit) {
  // A bad key or an unwritable folder ends the check before any network traffic.
  auto key = parse_public_key(config_.public_key);
  if (!key) return Fail(key.error());
  if (!can_replace_executable()) return Fail(std::string(kSystemPackageText));
  std::string body;
  auto fetched = fetch(
      loop_, config_, config_.endpoint, time_limit, [](std::optional<std::uint64_t>) {},
      [&body](std::string_view chunk) {
        // Tested before the append, so the body stays within the limit; false ends the transfer.
        if (body.size() + chunk.size() > kMaxManifestBytes) return false;
        body.append(chunk);
        return true;
      });
  if (!fetched) return Fail(fetched.error());
  Json manifest = parse_json_or_discarded(body);
  if (manifest.is_discarded()) return Fail(std::string("The update manifest is not valid JSON"));
  auto offer = offer_from_manifest(manifest, config_.platform, config_.current_version);
  // Passes on both an error and "nothing newer".
  if (!offer || !*offer) return offer;
  // What the release's signature says it is, before anything is offered or downloaded.
  auto comment = signed_comment(*key, (*offer)->signature);
  if (!comment) return Fail(comment.error());
  if (Status bound = check_signed_version(*comment, (*offer)->version, config_.current_version); !bound)
    return Fail(bound.error());
  // Locked only now, so a slow server does not hold up release or another check.
  std::scoped_lock l(mutex_);
  (*offer)->id = next_id_++;
  // The offer stays after an install attempt, so a failed one can be retried under the same id
  // until release is called.
  offers_[(*offer)->id] = **offer;
  return offer;
}

void Updater::release(std::uint64_t id) {
  std::scoped_lock l(mutex_);
  offers_.erase(id);
}

Status Updater::download_and_install(std::uint64_t id,
                                     const std::function<void(const UpdateEvent&)>& on_event) {
  Offer offer;
  {
    std::scoped_lock l(mutex_);
    auto it = offers_.find(id);
    if (it == offers_.end()) return Fail(std::string("This update is no longer on offer; check again"));
    // Works on a copy, so a release during the download does not disturb it.
    offer = it->second;
  }
  auto key = parse_public_key(config_.public_key);
  if (!key) return Fail(key.error());
  if (!can_replace_executable()) return Fail(std::string(kSystemPackageText));

  // Needs just the signature text, so a mismatch ends the install before anything is downloaded.
  auto comment = signed_comment(*key, offer.signature);
  if (!comment) return Fail("The update was not installed: " + comment.error());
  if (Status bound = check_signed_version(*comment, offer.version, config_.current_version); !bound)
    return bound;

  // The file goes beside the executable, readable by no one else, and runs nowhere until its
  // signature holds.
  const std::filesystem::path& target = config_.executable;
  // Read now because the new file takes over these permission bits further down.
  struct stat target_stat{};
  if (::stat(target.c_str(), &target_stat) != 0)
    return Fail("Could not install the update: " + target.string() + ": " + os_error_text(errno));
  // Must be in the executable's own folder: a rename is atomic only within one file system.
  // mkostemp replaces the six X in place, so tmp then holds the real name.
  std::string tmp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0)
    return Fail("Could not install the update: " + target.parent_path().string() + ": " + os_error_text(errno));
  // Holds references, so it sees fd become -1 later. Each return from here on closes the file if
  // it is open and removes it unless keep is set.
  struct Cleanup {
    int& fd;
    const std::string& path;
    bool keep = false;
    ~Cleanup() {
      if (fd >= 0) ::close(fd);
      if (!keep) ::unlink(path.c_str());
    }
  } cleanup{fd, tmp};
  // The error number is passed in, so that it is read before string building can change errno.
  auto failed = [&](const std::string& path, int err) -> Status {
    return Fail("Could not install the update: " + path + ": " + os_error_text(err));
  };

  // A declared size can lower the limit but not raise it: 12345678 against 512 MiB gives 12345678,
  // and no size gives max_download.
  const std::uint64_t cap = std::min(offer.size.value_or(config_.max_download), config_.max_download);
  std::uint64_t written = 0;
  bool too_large = false;
  int write_error = 0;
  auto fetched = fetch(
      loop_, config_, offer.url, std::nullopt,
      [&](std::optional<std::uint64_t> length) {
        // An announced length past the cap is just noted here; the first chunk then stops the
        // transfer.
        too_large = length && *length > cap;
        on_event({UpdateEvent::Kind::Started, length, 0});
      },
      [&](std::string_view chunk) {
        // Also covers an answer with no length or a wrong one. The test comes before the write, so
        // the file does not grow past the cap.
        if (too_large || written + chunk.size() > cap) {
          too_large = true;
          return false;
        }
        // write may take part of a chunk: after 4096 of 16384 bytes the next round offers the
        // other 12288.
        for (std::size_t done = 0; done < chunk.size();) {
          ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands in for it.
            write_error = n < 0 ? errno : EIO;
            return false;
          }
          done += static_cast<std::size_t>(n);
        }
        written += chunk.size();
        on_event({UpdateEvent::Kind::Progress, std::nullopt, chunk.size()});
        return true;
      });
  // Asked before fetched: a stop from the chunk callback shows there only as "larger than
  // expected", which would hide a full disk.
  if (write_error) return failed(tmp, write_error);
  if (too_large)
    return Fail("The update was not installed: its download is larger than " + std::to_string(cap) + " bytes");
  if (!fetched) return Fail(fetched.error());
  // Finished means downloaded, not installed: the checks and the rename below can still fail.
  on_event({UpdateEvent::Kind::Finished, std::nullopt, 0});

  // Checked as it lies on disk: what is renamed is what was verified.
  void* mapped = nullptr;
  // mmap refuses a length of 0, so an empty file is verified as an empty view instead.
  if (written > 0) {
    mapped = ::mmap(nullptr, written, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return failed(tmp, errno);
  }
  auto verified = verify(*key, std::string_view(static_cast<const char*>(mapped), mapped ? written : 0),
                         offer.signature);
  // The mapping can go because verified holds its own copy of the comment.
  if (mapped) ::munmap(mapped, written);
  if (!verified) return Fail("The update was not installed: " + verified.error());
  if (Status bound = check_signed_version(verified->trusted_comment, offer.version, config_.current_version); !bound)
    return bound;

  // mkostemp made the file 0600, so it takes the old executable's mode: 0100755 & 07777 is 0755.
  // The fsync must precede the rename, or a crash could leave the executable's name on an
  // incomplete file.
  if (::fchmod(fd, target_stat.st_mode & 07777) != 0 || ::fsync(fd) != 0) return failed(tmp, errno);
  // Set to -1 before the close, so Cleanup does not close the number again after another thread
  // may have been given it.
  int closing = std::exchange(fd, -1);
  if (::close(closing) != 0) return failed(tmp, errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return failed(target.string(), errno);
  // Set once the rename has succeeded, because the temporary name is gone then.
  cleanup.keep = true;
  // Syncing the folder makes the rename itself last through a crash. Failure here is ignored, as
  // the new executable is already in place.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace zembra::updater
