// The update commands end to end on the host: a release server on loopback (HTTPS with its
// own authority) serves a manifest and a package signed by the real minisign; the installer
// is a script that records what it was handed.
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "nas/http_client.hpp"
#include "update/restart.hpp"
#include "update/updater.hpp"
#include "update_keys.hpp"
#include "util/app_info.hpp"
#include "util/codec.hpp"

namespace {

using namespace update_test;

constexpr const char* kManifestPath = "linux-x86_64/deb/latest.json";
// The running version as CMake wrote it, and one that is surely newer.
const std::string kCurrent(kAppVersion);
// Raising the major version and zeroing the rest puts it above the running version by
// semantic-version precedence, whatever its minor, patch or pre-release part; for example,
// 1.4.2-rc.1 gives 2.0.0.
const std::string kNewer = std::to_string(kAppVersionMajor + 1) + ".0.0";

// Keys, the folder, the release server and both scripts are made once per suite and held in static
// members. SetUp empties what each test touches, so the tests share no published files or
// installer records.
class UpdateFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kit::TempDir();
    ours_ = make_key_pair(dir_->path(), "ours");
    theirs_ = make_key_pair(dir_->path(), "theirs");
    fs::create_directories(www());
    // release() hands the server to the raw pointer that TearDownTestSuite deletes. SetUp takes a
    // null server to mean node or the server script is missing, and skips.
    server_ = kit::StandIn::server("tests/updates/server.js", {www().string()}).release();
    // The installer touches installed.started so tests can see it ran, and waits while
    // installed.hold exists. It records the mode of its argument's folder and file, the path it
    // was given and a copy of the bytes. It then replays installed.stderr on stderr and exits with
    // the number in installed.exit, or 0.
    write_bytes(installer(),
                "#!/bin/sh\n"
                "out='" +
                    (dir_->path() / "installed").string() +
                    "'\n"
                    "touch \"$out.started\"\n"
                    "while [ -e \"$out.hold\" ]; do sleep 0.05; done\n"
                    "stat -c %a \"$(dirname \"$1\")\" > \"$out.folder-mode\"\n"
                    "stat -c %a \"$1\" > \"$out.file-mode\"\n"
                    "printf %s \"$1\" > \"$out.path\"\n"
                    "cp \"$1\" \"$out.deb\"\n"
                    "[ -f \"$out.stderr\" ] && cat \"$out.stderr\" >&2\n"
                    "exit $(cat \"$out.exit\" 2>/dev/null || echo 0)\n");
    // owner_all (mode 700) makes both scripts executable; without it neither could be run.
    fs::permissions(installer(), fs::perms::owner_all);
    // The restart program does nothing: tests only compare pending_restart() with its path.
    write_bytes(restart_program(), "#!/bin/sh\n");
    fs::permissions(restart_program(), fs::perms::owner_all);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }

  // The case loop in NothingIsInstalledWhenTheDownloadOrTheCheckFails also calls this by hand
  // between cases, so it must stay repeatable. fs::remove does not fail on absent files, and the
  // channel is set again because a case may have replaced it.
  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << "needs node and tests/updates/server.js";
    fs::remove_all(www());
    fs::create_directories(www());
    for (const char* suffix : {".started", ".hold", ".folder-mode", ".file-mode", ".path", ".deb", ".stderr", ".exit"})
      fs::remove(dir_->path() / ("installed" + std::string(suffix)));
    use_update_channel(channel());
  }
  void TearDown() override { use_update_channel(std::nullopt); }

  static fs::path www() { return dir_->path() / "www"; }
  static fs::path installer() { return dir_->path() / "install.sh"; }
  static fs::path restart_program() { return dir_->path() / "new-quillberry"; }
  static fs::path installed(const char* suffix) { return dir_->path() / ("installed" + std::string(suffix)); }

  // The endpoint's placeholders must expand to the kManifestPath request checked in the first
  // test. The public key is the base64 of the whole .pub file text. trust is the server's own
  // authority, and the installer's argv is just the script.
  static UpdateChannel channel() {
    UpdateChannel c;
    c.endpoint = server_->url() + "/{{target}}-{{arch}}/{{bundle_type}}/latest.json?from={{current_version}}";
    c.public_key = base64_encode(ours_.public_text());
    c.trust = server_->trust();
    c.installer = {installer().string()};
    c.restart = restart_program();
    return c;
  }

  // Serves `bytes` as the package of `version`, with the signature `signer` made of
  // `signed_bytes` (the same bytes unless a test tampers with what is served).
  static void publish(const std::string& version, const std::string& bytes, const KeyPair& signer,
                      const std::string& platform = "linux-x86_64-deb", std::optional<std::string> signed_bytes = {}) {
    // The signature is made over a separate copy, so a case can serve bytes other than the ones
    // signed. The whole .minisig text goes into the manifest in base64, under the platform key;
    // the default linux-x86_64-deb is this system's key with its package kind.
    const fs::path original = dir_->path() / "signed.deb";
    write_bytes(original, signed_bytes.value_or(bytes));
    const std::string signature = base64_encode(sign(signer, original));
    write_bytes(www() / "pkg" / "quillberry.deb", bytes);
    const Json entry = {{"url", server_->url() + "/pkg/quillberry.deb"}, {"signature", signature}};
    write_bytes(www() / kManifestPath,
                Json{{"version", version}, {"notes", "Faster."}, {"platforms", {{platform, entry}}}}.dump());
  }

  // Each call uses a new Session, so OneInstallAtATime's refusal comes from a guard that outlives
  // a single Session.
  static Result<Json> call(const std::string& cmd) {
    Session session;
    return kit::call(session, cmd, Json::object());
  }

  // As the first test reads it, this is a JSON array whose last entry is the path and query of the
  // most recent request.
  static Json requests() {
    ClientOptions options;
    options.ca_file = server_->trust();
    auto client = HttpClient::create(options).value();
    HttpRequest request;
    request.url = server_->url() + "/__requests";
    return Json::parse(client->send(request).value().body);
  }

  static inline kit::TempDir* dir_ = nullptr;
  static inline KeyPair ours_, theirs_;
  static inline kit::StandIn* server_ = nullptr;
};

// A ".status" file beside the manifest sets the answer's code, as this test relies on. A
// same-version manifest gives null, 204 also counts as no update, and 503 becomes an error.
TEST_F(UpdateFlow, CheckAsksTheExpandedAddressAndFindsTheNewerVersion) {
  EXPECT_EQ(call("update_supported").value(), true);
  publish(kNewer, "package", ours_);
  EXPECT_EQ(call("update_check").value(), kNewer);
  EXPECT_EQ(requests().back(), "/linux-x86_64/deb/latest.json?from=" + kCurrent);

  publish(kCurrent, "package", ours_);
  EXPECT_EQ(call("update_check").value(), nullptr);
  write_bytes(www() / (std::string(kManifestPath) + ".status"), "204");
  EXPECT_EQ(call("update_check").value(), nullptr);
  write_bytes(www() / (std::string(kManifestPath) + ".status"), "503");
  EXPECT_EQ(call("update_check").error(), "The update server answered with HTTP 503");
}

// 300,000 seeded random bytes, so a truncated or altered copy cannot match by chance. A successful
// install returns null.
TEST_F(UpdateFlow, InstallHandsTheInstallerExactlyTheVerifiedBytesThenRestarts) {
  const std::string package = random_bytes(300'000, 1);
  publish(kNewer, package, ours_);
  const auto result = call("update_install");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, nullptr);

  EXPECT_EQ(read_bytes(installed(".deb")), package);
  // A private folder and file: no other user can swap the package after the check.
  EXPECT_EQ(read_bytes(installed(".folder-mode")), "700\n");
  EXPECT_EQ(read_bytes(installed(".file-mode")), "600\n");
  EXPECT_TRUE(read_bytes(installed(".path")).ends_with(".deb")) << "apt-get takes a file only by that ending";
  EXPECT_FALSE(fs::exists(fs::path(read_bytes(installed(".path"))).parent_path())) << "the download is removed";
  // After installing, the restart program is queued rather than run.
  EXPECT_EQ(pending_restart(), restart_program());
}

// Flipping bit 0x20 of byte 100,000 changes one bit, while the signature stays made over the
// untouched package.
TEST_F(UpdateFlow, NothingIsInstalledWhenTheDownloadOrTheCheckFails) {
  const std::string package = random_bytes(200'000, 2);
  std::string tampered = package;
  tampered[100'000] ^= 0x20;

  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;  // the whole text, or its beginning and end around a "…"
  };
  const Case cases[] = {
      {"tampered package", [&] { publish(kNewer, tampered, ours_, "linux-x86_64-deb", package); },
       "The update's signature does not match the package"},
      {"signature from another key", [&] { publish(kNewer, package, theirs_); },
       "The update is signed with another key"},
      {"no package for this platform", [&] { publish(kNewer, package, ours_, "linux-riscv64-deb"); },
       "There is no update for this system (linux-x86_64)"},
      {"no newer version", [&] { publish(kCurrent, package, ours_); }, "There is no newer version to install"},
      {"package missing",
       [&] {
         publish(kNewer, package, ours_);
         fs::remove(www() / "pkg" / "quillberry.deb");
       },
       "The update could not be downloaded: HTTP 404"},
      {"package cut short by the server",
       [&] {
         // The download itself succeeds with 1,000 bytes, so the failure must come from
         // verification, not from HTTP.
         publish(kNewer, package, ours_);
         write_bytes(www() / "pkg" / "quillberry.deb", package.substr(0, 1000));
       },
       "The update's signature does not match the package"},
      {"package redirected to plain HTTP",
       [&] {
         publish(kNewer, package, ours_);
         // The same bytes over plain HTTP: only the refusal of the address stops them.
         write_bytes(www() / "pkg" / "plain.deb", package);
         // A ".location" file makes the server redirect the package request to the plain-HTTP
         // address in info()["plain"].
         write_bytes(www() / "pkg" / "quillberry.deb.location",
                     server_->info()["plain"].get<std::string>() + "/pkg/plain.deb");
       },
       "The update could not be downloaded: …unsupported address scheme"},
      {"server not trusted",
       [&] {
         // Without the test authority the server's certificate has no trusted issuer, and the
         // error text comes from the HTTP client.
         publish(kNewer, package, ours_);
         UpdateChannel c = channel();
         c.trust.reset();
         use_update_channel(c);
       },
       "error sending request for url (https://localhost:…invalid peer certificate"},
  };
  for (const auto& c : cases) {
    // Resets www, the installer records and the channel, because every case runs inside this one
    // test.
    SetUp();
    c.arrange();
    const auto result = call("update_install");
    ASSERT_FALSE(result.has_value()) << c.what;
    // "…" is three bytes in UTF-8, hence gap + 3. For "A…B" the reply must start with "A" and
    // contain "B".
    if (const auto gap = c.error.find("…"); gap != std::string::npos)
      EXPECT_TRUE(result.error().starts_with(c.error.substr(0, gap)) &&
                  result.error().find(c.error.substr(gap + 3)) != std::string::npos)
          << c.what << ": " << result.error();
    else
      EXPECT_EQ(result.error(), c.error) << c.what;
    // In every failing case the installer must never have started, not merely failed.
    EXPECT_FALSE(fs::exists(installed(".started"))) << c.what << ": the installer ran";
  }
}

// Each case sets the script's exit code and stderr. By these expectations, code 100 keeps only the
// last "E:" line without its prefix, 126 means the prompt was refused, and 127 passes stderr on.
// Any other code without stderr names the exit status.
TEST_F(UpdateFlow, InstallerFailuresSayWhy) {
  publish(kNewer, random_bytes(1000, 3), ours_);
  const struct {
    const char* what;
    const char* exit;
    const char* stderr_text;
    const char* error;
  } cases[] = {
      {"apt-get refuses", "100",
       "Reading package lists...\nE: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 42 (apt)\n"
       "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?\n",
       "The package manager could not install the update: Unable to acquire the dpkg frontend lock "
       "(/var/lib/dpkg/lock-frontend), is another process using it?"},
      {"prompt dismissed", "126", "", "The update was not installed: permission was not given"},
      {"no one to ask", "127", "Error executing command as another user: No authentication agent found.\n",
       "The update was not installed: Error executing command as another user: No authentication agent found."},
      {"silent failure", "3", "", "The package manager could not install the update: exit status 3"},
  };
  for (const auto& c : cases) {
    write_bytes(installed(".exit"), c.exit);
    write_bytes(installed(".stderr"), c.stderr_text);
    EXPECT_EQ(call("update_install").error(), c.error) << c.what;
  }

  // For an installer that is not there, the message names only its file name.
  UpdateChannel missing = channel();
  missing.installer = {(dir_->path() / "no-such-installer").string()};
  use_update_channel(missing);
  EXPECT_EQ(call("update_install").error(), "Installing updates needs no-such-installer, which is not installed");
}

TEST_F(UpdateFlow, OneInstallAtATime) {
  publish(kNewer, random_bytes(1000, 4), ours_);
  // installed.hold keeps the first installer waiting, and the poll below waits for
  // installed.started. The second call therefore lands while the first is inside the installer.
  write_bytes(installed(".hold"), "");
  auto first = std::async(std::launch::async, [] { return call("update_install"); });
  while (!fs::exists(installed(".started"))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(call("update_install").error(), "An update is already being installed");
  // Removing the hold lets the first install finish, and it must still succeed.
  fs::remove(installed(".hold"));
  const auto result = first.get();
  EXPECT_TRUE(result.has_value()) << result.error();
}

// Without a channel, update_supported is false, and both the check and the install refuse with one
// message.
TEST(UpdateCommands, WithoutAChannelThisBuildDoesNotUpdateItself) {
  use_update_channel(std::nullopt);
  Session session;
  EXPECT_EQ(kit::call(session, "update_supported", Json::object()).value(), false);
  EXPECT_EQ(kit::call(session, "update_check", Json::object()).error(), "This build cannot update itself");
  EXPECT_EQ(kit::call(session, "update_install", Json::object()).error(), "This build cannot update itself");
}

}  // namespace
