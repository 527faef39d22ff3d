// The self-updater against the real minisign tool as the signer and a loopback HTTPS server
// with a certificate of its own (handed to libcurl as the trusted root).
#include "updater/updater.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/builtins.hpp"
#include "app/dispatch.hpp"
#include "support/app_context.hpp"
#include "support/fake_shell.hpp"
#include "support/servers.hpp"
#include "updater/minisign.hpp"

namespace zembra::updater {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr const char* kMinisign = "/usr/bin/minisign";

// This test's own send loop.
http::SendLoop& loop() {
  // The static is built on the first call and shared by every Updater these tests create, so it
  // outlives each of them.
  static http::SendLoop loop;
  return loop;
}

std::string base64(std::string_view bytes) {
  // The encoded-length macro counts the terminating NUL that sodium_bin2base64 writes: one input
  // byte gives 4 characters, padding included, and a buffer of 5.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // Drops that NUL. Left in, it would become part of the key or signature text handed to the
  // updater.
  out.resize(out.size() - 1);
  return out;
}

// A stand-in for the program: a script that says which release it is.
std::string program(std::string_view release) {
  // The run of # is a shell comment, so it adds size without changing what the script prints. For
  // "new" the file is 19 + 3000 + 1 = 3020 bytes.
  return "#!/bin/sh\necho " + std::string(release) + "\n" + std::string(3000, '#') + "\n";
}

// Answers what the program printed, so "old\n" or "new\n" tells which release is in place. The
// fallback text equals neither, so a program that cannot start fails the comparison readably.
std::string run(const fs::path& exe) {
  auto out = testing::run_program({exe.string()});
  return out ? *out : "(did not run)";
}

// Gives each test its own folder, keys, certificate, server and installed "old" program. A test
// publishes a release into www_, lets an Updater built from config() fetch it over HTTPS, then
// looks at exe_ and its folder. The members are public because the case tables' lambdas reach them
// through an UpdaterTest reference, which protected access would not allow from a derived test
// class.
class UpdaterTest : public ::testing::Test {
 public:
  void SetUp() override {
    ZEMBRA_REQUIRE_PROGRAM(kMinisign);
    ZEMBRA_REQUIRE_PROGRAM(testing::kOpenssl);
    ZEMBRA_REQUIRE_PROGRAM(testing::kPython);
    ASSERT_TRUE(testing::make_self_signed_cert(dir_.path()));
    fs::create_directories(www_);
    fs::create_directories(app_);
    make_key("key");
    // config() trusts "key" alone; "other" is there to sign a release that must be refused.
    make_key("other");
    port_ = testing::free_port();
    server_ = std::make_unique<testing::ServerProcess>(
        std::vector<std::string>{testing::kPython, ZEMBRA_SOURCE_DIR "/tests/native/updater/https_server.py",
                                 std::to_string(port_), www_.string(),
                                 (dir_.path() / "cert.pem").string(), (dir_.path() / "key.pem").string()},
        dir_.path() / "server.log", 120s);
    // The server is a separate process, so the first request has to wait until the port accepts
    // connections.
    ASSERT_TRUE(testing::wait_for_port("127.0.0.1", port_)) << server_->log_text();
    write_file(exe_, program("old"));
    // run() executes the file directly, and the install test later expects the replacement to have
    // this same mode.
    fs::permissions(exe_, fs::perms(0755));
  }

  void make_key(const std::string& name) {
    // -W makes a key without a password, so neither this call nor the signing in publish() stops
    // to prompt for one.
    ASSERT_TRUE(testing::run_program({kMinisign, "-G", "-W", "-f", "-p", (dir_.path() / (name + ".pub")).string(),
                                      "-s", (dir_.path() / (name + ".sec")).string()}));
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoint = base() + "/latest.json";
    // The key is configured as the base64 of the whole public-key file, comment line included, not
    // just of the key line.
    c.public_key = base64(read_file(dir_.path() / "key.pub"));
    // The default Release is 0.1.17, one patch above this, so a plain publish({}) is offered. The
    // version tests depend on this number.
    c.current_version = "0.1.16";
    c.executable = exe_;
    c.ca_file = (dir_.path() / "cert.pem").string();
    return c;
  }

  // The defaults describe a good release, and a test names just what it changes. Designated
  // initializers must follow the declaration order, so moving a field can break calls such as
  // {.bytes = big, .chunked = true}.
  struct Release {
    std::string version = "0.1.17";
    std::string bytes = program("new");
    std::string key = "key";
    bool legacy = false;
    bool chunked = false;
    std::string trusted;  // "": names the release's version
  };

  // Signs the release's file with minisign and publishes it with its manifest; answers the
  // signature file's text.
  std::string publish(const Release& r) {
    fs::path file = www_ / ("zembra-" + r.version);
    write_file(file, r.bytes);
    // The file must be written before this runs, as minisign signs what is on disk and puts the
    // signature beside it as .minisig. The -t text is the trusted comment, which is signed too and
    // carries the version that the updater compares with the manifest.
    std::vector<std::string> argv{kMinisign, "-S", "-s", (dir_.path() / (r.key + ".sec")).string(),
                                  "-m", file.string(), "-t",
                                  r.trusted.empty() ? "timestamp:1 file:zembra version:" + r.version : r.trusted};
    // -l asks for the older signature format, made over the file itself; without it minisign signs
    // a hash of the file.
    if (r.legacy) argv.push_back("-l");
    // EXPECT rather than ASSERT, because ASSERT can return only from a function that returns void.
    EXPECT_TRUE(testing::run_program(argv));
    std::string sig = read_file(file.string() + ".minisig");
    // This overwrites latest.json, so a test that wants a different manifest must call manifest()
    // after publish(). The chunked variant changes just the URL path; the file on disk is the
    // same.
    manifest(r.version, (r.chunked ? "/chunked/" : "/") + file.filename().string(), base64(sig));
    return sig;
  }

  void manifest(const std::string& version, const std::string& path, const std::string& signature,
                std::optional<std::uint64_t> size = std::nullopt) {
    Json m = {{"version", version},
              {"notes", "Faster sends"},
              {"pub_date", "2026-12-01T00:00:00Z"},
              {"platforms", {{"linux-x86_64", {{"url", base() + path}, {"signature", signature}}}}}};
    // Without a size the key is left out altogether, and the configured max_download is then the
    // bound that applies.
    if (size) m["platforms"]["linux-x86_64"]["size"] = *size;
    write_file(www_ / "latest.json", m.dump());
  }

  // Checks and installs: the error of the step that refused, or "(installed)".
  std::string refusal(const UpdaterConfig& c) {
    // Both steps report through one string, so a caller can compare a single value. The bracketed
    // texts mark outcomes that are not errors: nothing offered, or installed.
    Updater u(c, loop());
    auto offer = u.check(30s);
    if (!offer) return offer.error();
    if (!*offer) return "(no offer)";
    auto installed = u.download_and_install((*offer)->id, [](const UpdateEvent&) {});
    return installed ? "(installed)" : installed.error();
  }

  // Files in the program's folder besides the program.
  std::vector<std::string> leftovers() const {
    // An empty answer shows that neither a partial download nor a backup of the old program stayed
    // behind.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(app_))
      if (e.path() != exe_) out.push_back(e.path().filename().string());
    return out;
  }

  // Must stay the first member: the paths below are initialized from it, and members are destroyed
  // in reverse order, so the server goes before its folder does.
  testing::TempDir dir_;
  fs::path www_ = dir_.path() / "www";
  fs::path app_ = dir_.path() / "app";
  fs::path exe_ = app_ / "zembra";
  int port_ = 0;
  std::unique_ptr<testing::ServerProcess> server_;
};

// Records the updater's events in order. received() adds up the Progress pieces, which must equal
// the file's size whatever number of pieces it came in.
struct Events {
  std::vector<UpdateEvent> all;
  std::uint64_t received() const {
    std::uint64_t n = 0;
    for (const UpdateEvent& e : all)
      if (e.kind == UpdateEvent::Kind::Progress) n += e.chunk_length;
    return n;
  }
};

TEST_F(UpdaterTest, ASignedNewerReleaseIsOfferedInstalledAndStarts) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    // Both rounds share one fixture, and the first leaves "new" installed. Without this reset the
    // second would pass even if it installed nothing.
    write_file(exe_, program("old"));
    Release r;
    r.legacy = legacy;
    publish(r);
    Updater u(config(), loop());
    auto offer = u.check(30s);
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_TRUE(*offer);
    EXPECT_EQ((*offer)->version, "0.1.17");
    EXPECT_EQ((*offer)->notes, "Faster sends");

    Events events;
    auto installed = u.download_and_install((*offer)->id, [&](const UpdateEvent& e) { events.all.push_back(e); });
    ASSERT_TRUE(installed) << installed.error();
    // The least possible is Started, one Progress and Finished.
    ASSERT_GE(events.all.size(), 3u);
    EXPECT_EQ(events.all.front().kind, UpdateEvent::Kind::Started);
    EXPECT_EQ(events.all.front().content_length, r.bytes.size());
    EXPECT_EQ(events.all.back().kind, UpdateEvent::Kind::Finished);
    EXPECT_EQ(events.received(), r.bytes.size());
    // The new program is in place, runnable as the old one was, and nothing is left beside it.
    EXPECT_EQ(run(exe_), "new\n");
    EXPECT_EQ(fs::status(exe_).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(UpdaterTest, AChunkedDownloadHasNoTotalAndItsPiecesAddUpToTheFile) {
  Release r;
  r.chunked = true;
  // 3020 + 50,000 = 53,020 bytes. The trailing x's are not a shell comment, but this test never
  // runs the program.
  r.bytes = program("new") + std::string(50'000, 'x');
  publish(r);
  Updater u(config(), loop());
  auto offer = u.check(30s);
  ASSERT_TRUE(offer && *offer) << (offer ? "no offer" : offer.error());
  Events events;
  ASSERT_TRUE(u.download_and_install((*offer)->id, [&](const UpdateEvent& e) { events.all.push_back(e); }));
  EXPECT_EQ(events.all.front().kind, UpdateEvent::Kind::Started);
  // A chunked response carries no Content-Length, so Started has no total to report and the
  // Progress sum is the check on completeness.
  EXPECT_FALSE(events.all.front().content_length);
  EXPECT_EQ(events.received(), r.bytes.size());
}

TEST_F(UpdaterTest, ReleasesThatDoNotCheckOutLeaveTheOldProgram) {
  struct Case {
    const char* name;
    std::function<void(UpdaterTest&)> make;
    const char* error;
  };
  // Each error is a fragment looked for in the message, not the full text. The cases share one
  // fixture, so each begins by publishing afresh, which replaces the previous case's file and
  // manifest.
  const Case cases[] = {
      {"tampered file",
       [](UpdaterTest& t) {
         t.publish({});
         // Replacing the file after publish() leaves the signature valid for the old bytes only.
         write_file(t.www_ / "zembra-0.1.17", program("evil"));
       },
       "does not match its file"},
      {"signed with another key", [](UpdaterTest& t) { t.publish({.key = "other"}); }, "another key"},
      {"edited trusted comment",
       [](UpdaterTest& t) {
         std::string sig = t.publish({});
         std::size_t at = sig.find("version:0.1.17");
         // Both texts are 14 characters long. The signature over the file still holds; what breaks
         // is the one that covers the trusted comment.
         sig.replace(at, 14, "version:9.9.99");
         t.manifest("0.1.17", "/zembra-0.1.17", base64(sig));
       },
       "signed comment was changed"},
      {"malformed base64",
       [](UpdaterTest& t) {
         t.publish({});
         // @ is not in the base64 alphabet, so this signature cannot even be decoded.
         t.manifest("0.1.17", "/zembra-0.1.17", "@@not base64@@");
       },
       "malformed"},
      {"legacy signature over a tampered file",
       [](UpdaterTest& t) {
         t.publish({.legacy = true});
         write_file(t.www_ / "zembra-0.1.17", program("evil"));
       },
       "does not match its file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(*this);
    std::string refused = refusal(config());
    EXPECT_NE(refused.find(c.error), std::string::npos) << refused;
    // No case may install, so the old program also serves as the starting state of the next one.
    EXPECT_EQ(run(exe_), "old\n");
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(UpdaterTest, ADownloadLargerThanItMayBeIsStoppedAndRemoved) {
  struct Case {
    const char* name;
    std::function<void(UpdaterTest&)> make;
    std::uint64_t max_download;
    const char* error;
  };
  // 3020 + 1 + 300,000 + 1 = 303,022 bytes, well over the 100,000 limit used below. The # keeps
  // the x's a shell comment, so the file still runs and prints "new" when it is installed at the
  // end.
  const std::string big = program("new") + "#" + std::string(300'000, 'x') + "\n";
  const Case cases[] = {
      // A body that never ends, with no size in the manifest: the fixed bound stops it.
      {"endless body",
       [](UpdaterTest& t) {
         std::string sig = t.publish({});
         t.manifest("0.1.17", "/endless/zembra-0.1.17", base64(sig));
       },
       1 << 20, "its download is larger than 1048576 bytes"},
      // The manifest's size is the bound, announced length or not.
      {"larger than the manifest says",
       [&big](UpdaterTest& t) {
         std::string sig = t.publish({.bytes = big});
         t.manifest("0.1.17", "/zembra-0.1.17", base64(sig), 100'000);
       },
       kMaxDownloadBytes, "its download is larger than 100000 bytes"},
      {"chunked and larger than the manifest says",
       [&big](UpdaterTest& t) {
         std::string sig = t.publish({.bytes = big, .chunked = true});
         // With no announced length, the excess can show only while the bytes are being received.
         t.manifest("0.1.17", "/chunked/zembra-0.1.17", base64(sig), 100'000);
       },
       kMaxDownloadBytes, "its download is larger than 100000 bytes"},
      // A manifest cannot raise the bound.
      {"a size above the bound",
       [&big](UpdaterTest& t) {
         std::string sig = t.publish({.bytes = big});
         // 1ull << 40 is far above this case's max_download of 100,000, and the message must name
         // 100,000: the smaller of the two bounds wins.
         t.manifest("0.1.17", "/zembra-0.1.17", base64(sig), 1ull << 40);
       },
       100'000, "its download is larger than 100000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(*this);
    UpdaterConfig limited = config();
    limited.max_download = c.max_download;
    // Compared in full, so the number in the message proves which bound stopped the download.
    EXPECT_EQ(refusal(limited), std::string("The update was not installed: ") + c.error);
    EXPECT_EQ(run(exe_), "old\n");
    EXPECT_TRUE(leftovers().empty());
  }
  // The exact size passes.
  std::string sig = publish({.bytes = big});
  // size and file are both 303,022 bytes: the bound is inclusive, and one byte less in the
  // manifest would refuse the release.
  manifest("0.1.17", "/zembra-0.1.17", base64(sig), big.size());
  EXPECT_EQ(refusal(config()), "(installed)");
  EXPECT_EQ(run(exe_), "new\n");
}

TEST_F(UpdaterTest, TheSignedVersionMustBeTheOfferedOneAndNewer) {
  // An old release, validly signed, offered as a new one.
  std::string old_sig = publish({.version = "0.1.10"});
  // The manifest claims 9.9.9, so check() makes an offer; the mismatch with the signed 0.1.10 is
  // then caught by the install step.
  manifest("9.9.9", "/zembra-0.1.10", base64(old_sig));
  EXPECT_EQ(refusal(config()),
            "This update is refused: its signature is for version 0.1.10, but the update manifest offers 9.9.9");
  // A signature that names no version at all.
  publish({.trusted = "timestamp:1 file:zembra"});
  EXPECT_EQ(refusal(config()), "This update is refused: its signature names no version");
  EXPECT_EQ(run(exe_), "old\n");
  EXPECT_TRUE(leftovers().empty());
  // A manifest that is not newer offers nothing, whatever it points at.
  publish({.version = "0.1.16"});
  auto offer = Updater(config(), loop()).check(30s);
  ASSERT_TRUE(offer) << offer.error();
  // Having nothing newer is not an error: check() succeeds and the offer inside is empty.
  EXPECT_FALSE(*offer);
}

TEST(UpdaterVersions, TheSignedCommentNamesTheOfferedNewerVersion) {
  struct Case {
    const char* comment;
    const char* offered;
    const char* error;  // "" when accepted
  };
  // The version must be a whole field of the comment, set apart by a space or a tab. So 0.1.170
  // does not pass for 0.1.17, "file:zembra-version:0.1.17" is a file field, and "version: 0.1.17"
  // has nothing after its colon. A version that matches the offer must still be newer than the
  // running 0.1.16.
  const Case cases[] = {
      {"timestamp:1 file:zembra version:0.1.17", "0.1.17", ""},
      {"version:0.1.17\tfile:zembra", "0.1.17", ""},
      {"timestamp:1 version:0.1.16", "0.1.16",
       "This update is refused: its signed version 0.1.16 is not newer than this version (0.1.16)"},
      {"timestamp:1 version:0.1.2", "0.1.2",
       "This update is refused: its signed version 0.1.2 is not newer than this version (0.1.16)"},
      {"version:0.1.170", "0.1.17",
       "This update is refused: its signature is for version 0.1.170, but the update manifest offers 0.1.17"},
      {"file:zembra-version:0.1.17", "0.1.17", "This update is refused: its signature names no version"},
      {"version: 0.1.17", "0.1.17", "This update is refused: its signature names no version"},
  };
  for (const Case& c : cases) {
    Status bound = check_signed_version(c.comment, c.offered, "0.1.16");
    EXPECT_EQ(bound ? "" : bound.error(), c.error) << c.comment;
  }
}

TEST_F(UpdaterTest, OnlyANewerVersionIsOffered) {
  // The manifest is not signed: an old signed release served again must not be offered.
  for (const char* version : {"0.1.16", "0.1.15", "0.0.99", "0.1.16-rc.1"}) {
    SCOPED_TRACE(version);
    // Each release is properly signed and names its own version, so the version comparison alone
    // holds it back. 0.1.16-rc.1 counts as older because a pre-release sorts before its release.
    publish({.version = version});
    auto offer = Updater(config(), loop()).check(30s);
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_FALSE(*offer);
  }
}

TEST_F(UpdaterTest, InsecureOrUntrustedEndpointsFail) {
  publish({});
  UpdaterConfig plain = config();
  // Same host, port and path as config(); only the scheme differs.
  plain.endpoint = "http://127.0.0.1:" + std::to_string(port_) + "/latest.json";
  auto offer = Updater(plain, loop()).check(30s);
  ASSERT_FALSE(offer);
  EXPECT_NE(offer.error().find("only fetched over HTTPS"), std::string::npos) << offer.error();

  // Without the test's own root the self-signed certificate is refused.
  UpdaterConfig system_roots = config();
  system_roots.ca_file.clear();
  offer = Updater(system_roots, loop()).check(30s);
  ASSERT_FALSE(offer);
  EXPECT_NE(offer.error().find("Could not reach the update server"), std::string::npos) << offer.error();
}

TEST_F(UpdaterTest, AProgramTheUserCannotReplaceIsLeftToThePackageManager) {
  publish({});
  UpdaterConfig c = config();
  // Permission bits do not stop root, so the chmod in the other branch would prove nothing there.
  if (::geteuid() == 0) {
    // Root writes anywhere but on a read-only mount.
    c.executable = "/proc/sys/kernel/ostype";
    if (::access(c.executable.parent_path().c_str(), W_OK) == 0)
      GTEST_SKIP() << "no folder here that root cannot write";
  } else {
    // Replacing a file by a new one needs write permission on its folder, not on the file.
    fs::permissions(app_, fs::perms(0555));
  }
  auto offer = Updater(c, loop()).check(30s);
  // Restored before the assertions, since a failed ASSERT returns at once and the temporary folder
  // could then not be emptied.
  fs::permissions(app_, fs::perms(0755));
  // The refusal comes from check() itself, so the user is not offered an update that could not be
  // installed.
  ASSERT_FALSE(offer);
  EXPECT_EQ(offer.error(), kSystemPackageText);
}

TEST_F(UpdaterTest, TheBuiltInsCheckDownloadAndReportProgressToTheCallingWindow) {
  Release r;
  publish(r);
  // dispatch() is given no updater, so the built-in commands use the one registered here.
  install_updater(std::make_shared<Updater>(config(), loop()));
  FakeShell shell;
  Runtime runtime{1, 1};
  AppHandle app{built_in_context(), shell, runtime};
  // Sends one command as the window "main" would and answers its reply. It waits for the answer
  // and then drains the shell, so the events are recorded before the caller inspects them.
  auto call = [&](std::string full, Json args) {
    AnswerLog log;
    std::string name = "plugin:" + full;
    dispatch(app, Invocation{name, std::move(args), "main", Responder(name, log.sink())}, true);
    EXPECT_TRUE(log.wait_for(1)) << full;
    EXPECT_TRUE(shell.drain());
    return log.delivered().front().answer;
  };
  auto checked = call("updater|check", Json{{"timeout", 30000}});
  ASSERT_TRUE(checked.ok) << checked.payload;
  Json offer = Json::parse(checked.payload);
  EXPECT_EQ(offer["version"], "0.1.17");
  EXPECT_EQ(offer["body"], "Faster sends");
  EXPECT_EQ(offer["currentVersion"], "0.1.16");

  auto installed = call("updater|download_and_install", Json{{"rid", offer["rid"]}});
  ASSERT_TRUE(installed.ok) << installed.payload;
  std::uint64_t received = 0;
  std::vector<std::string> kinds;
  // shell.calls() holds other operations too, so only emit_to is examined. Each progress event
  // must go to the calling window and carry the offer's rid, which is how a page can tell whose
  // progress it is.
  for (const auto& c : shell.calls()) {
    if (c.op != "emit_to") continue;
    EXPECT_EQ(c.label, "main");
    EXPECT_EQ(c.value["event"], "updater-progress");
    const Json& p = c.value["payload"];
    EXPECT_EQ(p["rid"], offer["rid"]);
    kinds.push_back(p["event"].get<std::string>());
    if (p["event"] == "Started") {
      EXPECT_EQ(p["data"]["contentLength"], r.bytes.size());
    }
    if (p["event"] == "Progress") received += p["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, r.bytes.size());
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), "Started");
  EXPECT_EQ(kinds.back(), "Finished");
  EXPECT_EQ(run(exe_), "new\n");

  // Released offers are gone.
  EXPECT_TRUE(call("resources|close", Json{{"rid", offer["rid"]}}).ok);
  // The same rid worked before the close, so this failure shows that closing the resource released
  // the offer.
  auto again = call("updater|download_and_install", Json{{"rid", offer["rid"]}});
  EXPECT_FALSE(again.ok);
  // Takes the updater out again, because the registration would otherwise outlast this test.
  install_updater(nullptr);
}

TEST(UpdaterVersions, CompareAsSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Naming Case on the first element gives the list its type; the rest can then be bare braces.
  // The pairs cover numeric rather than textual order (10 after 9, beta.11 after beta.2), an
  // ignored leading v, a pre-release below its release, and build metadata that does not count.
  for (auto [a, b, order] : {Case{"0.1.17", "0.1.16", 1}, {"0.1.16", "0.1.16", 0}, {"v0.2.0", "0.1.99", 1},
                             {"0.1.10", "0.1.9", 1}, {"1.0.0-beta", "1.0.0", -1},
                             {"1.0.0-beta.2", "1.0.0-beta.11", -1}, {"1.0.0+build.7", "1.0.0", 0}}) {
    EXPECT_EQ(compare_versions(a, b), order) << a << " vs " << b;
    // Swapping the arguments must flip the sign, so each row checks both directions; for equal
    // versions 0 stays 0.
    EXPECT_EQ(compare_versions(b, a), -order) << b << " vs " << a;
  }
  // Text without three dotted numbers is not ordered against a real version, and the result must
  // test false.
  EXPECT_FALSE(compare_versions("0.1", "0.1.0"));
  EXPECT_FALSE(compare_versions("latest", "0.1.0"));
}

TEST(UpdaterPublicKey, TheConfiguredKeyParses) {
  // The configuration's key: the base64 of a two-line public-key file, 152 characters.
  const char* configured =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODdFNTA0N0FCNzk5N0E3MApSV1J3ZXBtM2VnVGxoMDZs"
      "YkxCUlM1UlJpZXEyZzRhUStwNDZDWE9RL010SWM4bUlNQjdGekFoOQo=";
  auto key = parse_public_key(configured);
  ASSERT_TRUE(key) << key.error();
  // Bad key text must come back as a failed result, which callers can test like the one above.
  EXPECT_FALSE(parse_public_key("not a key"));
  EXPECT_FALSE(parse_public_key(""));
}

}  // namespace
}  // namespace zembra::updater
