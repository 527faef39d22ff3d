// The program's self-updater on Linux: reads the update manifest at the configured HTTPS
// address, offers a release only when it is newer than the running one, downloads its file
// through the send loop, checks the file's minisign signature against the configured key, and
// only then puts it in place of the running executable with one atomic rename.
//
// Manifest (our own format):
//   {"version": "0.1.17", "notes": "…", "pub_date": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<base64 of .minisig>",
//                                   "size": 12345678}}}
// ("size", the file's length in bytes, is optional). The manifest itself is not signed: the
// release's signed comment names its version ("… version:0.1.17 …"), which must be the one the
// manifest offers and newer than the running one, so an old signed release cannot be passed
// off as a new one. The download goes to a file of its own beside the executable, never past
// the manifest's size nor kMaxDownloadBytes, and only a file whose signature holds is renamed
// over the executable.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/send_loop.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "updater/minisign.hpp"

namespace zembra::updater {

// The most an update's download may hold, whatever its manifest says.
inline constexpr std::uint64_t kMaxDownloadBytes = 512ull << 20;

struct UpdaterConfig {
  std::string endpoint;         // the manifest's address; only https:// is accepted
  std::string public_key;       // the configuration's base64 of the public-key file
  std::string current_version;  // the running program's version
  std::string platform = "linux-x86_64";
  std::filesystem::path executable;  // what an install replaces
  std::string ca_file;               // tests only: their own trusted root; "": the system's
  std::uint64_t max_download = kMaxDownloadBytes;
};

// One release on offer.
struct Offer {
  std::uint64_t id = 0;
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
  std::optional<std::uint64_t> size;  // the file's length the manifest declares
};

// A download's events, in order: one Started, any number of Progress, one Finished.
struct UpdateEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started: nothing when unknown
  std::uint64_t chunk_length = 0;               // Progress
};

// The text an install in a folder the user cannot write answers with.
inline constexpr std::string_view kSystemPackageText =
    "This copy of Zembra is installed by the system and is updated by the system's package "
    "manager.";

// "1.2.3" (an optional leading "v", an optional "-pre" and "+build") compared as semantic
// versions: below zero when a < b. Nothing when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The release for `platform` that a manifest offers, when it is newer than `current`;
// nothing when it is not newer. An error when the manifest is not one.
Result<std::optional<Offer>> offer_from_manifest(const Json& manifest, std::string_view platform,
                                                 std::string_view current);

// Refuses a release whose signed comment (`trusted_comment`) does not name the version the
// manifest offers (`offered`), or names one that is not newer than `current`.
Status check_signed_version(std::string_view trusted_comment, std::string_view offered,
                            std::string_view current);

// The program's own executable, read from /proc/self/exe the first time and kept, so that a
// restart after an install starts the new file at the same path (the link then names the old,
// deleted file).
const std::filesystem::path& own_executable();

// Thread-safe; check and install wait on the calling thread while `loop` runs the exchange.
class Updater {
 public:
  Updater(UpdaterConfig config, http::SendLoop& loop) : config_(std::move(config)), loop_(loop) {}

  // Reads the manifest; a newer release is kept under a fresh id and returned.
  Result<std::optional<Offer>> check(std::chrono::milliseconds time_limit);
  // Downloads the offer's file beside the executable, checks its signature and renames it
  // over the executable; the downloaded file is removed on any failure.
  Status download_and_install(std::uint64_t id, const std::function<void(const UpdateEvent&)>& on_event);
  // Forgets an offer; an unknown id is not an error.
  void release(std::uint64_t id);

  // True when the executable and its folder can be written by this user.
  bool can_replace_executable() const;

 private:
  UpdaterConfig config_;
  http::SendLoop& loop_;
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Offer> offers_;
};

}  // namespace zembra::updater
