// The app lock through host-call against a private gnome-keyring, with secret-tool
// looking at what was stored.
#include "storage/app_lock.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "kit.hpp"
#include "storage/paths.hpp"

namespace fs = std::filesystem;

namespace {

using kit::PrivateKeyring;

// The reply of a command that succeeds with no value.
const Json kOk = {{"ok", nullptr}};

// A null current means no current PIN is given. The tests below show that a null pin turns the
// lock off.
Json lock_set_call(const Json& current, const Json& pin) {
  return {{"cmd", "lock_set"}, {"args", {{"current", current}, {"pin", pin}}}};
}
Json check(const std::string& pin) { return {{"cmd", "lock_check"}, {"args", {{"pin", pin}}}}; }
Json bare(const std::string& cmd) { return {{"cmd", cmd}, {"args", Json::object()}}; }
Json error(const std::string& text) { return {{"error", text}}; }

// In one host-call run: the lock starts off, and a check fails while no PIN is set. A null current
// is accepted only while no PIN exists. Once a PIN is set, a change needs that exact PIN; a null
// or wrong current gets the same error.
TEST(AppLock, OnChangeOff) {
  auto k = PrivateKeyring::start();
  REQUIRE_PRIVATE_KEYRING(k);
  EXPECT_EQ(
      k->host_call({bare("lock_enabled"), check("0000"), lock_set_call(nullptr, "0123"), bare("lock_enabled"),
                    lock_set_call(nullptr, "0123"), lock_set_call("9999", "4444"), lock_set_call("0123", "4444")}),
      std::vector<Json>({{{"ok", false}},
                         {{"ok", false}},
                         kOk,
                         {{"ok", true}},
                         error("The current PIN is wrong."),
                         error("The current PIN is wrong."),
                         kOk}));
  // The PIN is kept in the keyring under the Quillberry service and the app-lock account.
  EXPECT_EQ(k->lookup("Quillberry", "app-lock"), "4444") << "stored as its digits";
  // Turning the lock off needs the current PIN. Once it is off, a null current is accepted again,
  // so turning it off twice succeeds.
  EXPECT_EQ(k->host_call({lock_set_call(nullptr, nullptr), lock_set_call("4444", nullptr), bare("lock_enabled"),
                          lock_set_call(nullptr, nullptr)}),
            std::vector<Json>({error("The current PIN is wrong."), kOk, {{"ok", false}}, kOk}));
  // Turning the lock off deletes the keyring entry, not just its value.
  EXPECT_FALSE(k->lookup("Quillberry", "app-lock"));
}

TEST(AppLock, OnlyFourToTwelveAsciiDigitsAndOnlyTheExactPinOpens) {
  auto k = PrivateKeyring::start();
  REQUIRE_PRIVATE_KEYRING(k);
  ASSERT_EQ(k->call("lock_set", {{"current", nullptr}, {"pin", "0042"}}), kOk);
  std::vector<Json> calls;
  // Each case is refused: too short, too long (13), a space, a letter, empty, a leading space,
  // full-width digits that are not ASCII, and a dot.
  for (const std::string bad : {"123", "1234567890123", "12 4", "12a4", "", " 1234", "１２３４", "12.4"})
    calls.push_back(lock_set_call("0042", bad));
  for (const auto& reply : k->host_call(calls)) EXPECT_EQ(reply, error("Use 4 to 12 digits."));
  EXPECT_EQ(k->lookup("Quillberry", "app-lock"), "0042") << "a refused change keeps the PIN";

  // Checks compare the exact text, not a number. A trailing newline, a dropped leading zero, a
  // leading space and the empty string all fail.
  EXPECT_EQ(k->host_call({check("0042"), check("0042\n"), check("042"), check("42"), check(" 0042"), check("")}),
            std::vector<Json>(
                {{{"ok", true}}, {{"ok", false}}, {{"ok", false}}, {{"ok", false}}, {{"ok", false}}, {{"ok", false}}}));
  // Both ends of the range work: 12 digits can be set and checked, and so can 4.
  EXPECT_EQ(k->host_call({lock_set_call("0042", "123456789012"), check("123456789012"),
                          lock_set_call("123456789012", "0000"), check("0000")}),
            std::vector<Json>({kOk, {{"ok", true}}, kOk, {{"ok", true}}}));
}

TEST(AppLock, ResetForgetsEverythingButTheLocalNotesAndTheCacheKey) {
  auto k = PrivateKeyring::start();
  REQUIRE_PRIVATE_KEYRING(k);
  // The list mixes normal accounts, a local one and malformed entries; reset must clear it
  // whatever it holds.
  const Json accounts = Json::parse(R"([
    {"url": "NAS.example/", "user": " me ", "insecure": false},
    {"url": "other", "user": "you", "insecure": true},
    {"url": "local", "user": "This device", "insecure": false, "local": true},
    {"user": 5},
    "not a record"
  ])");
  // This sets up what reset will face: a saved list, a chosen account, a cache file and a PIN.
  // Only the last reply is checked.
  ASSERT_EQ(k->host_call({{{"cmd", "accounts_save"}, {"args", {{"list", accounts}}}},
                          {{"cmd", "use_account"}, {"args", {{"url", "nas.example"}, {"user", "me"}, {"ticket", 1}}}},
                          {{"cmd", "cache_put"}, {"args", {{"name", "index"}, {"text", "[]"}}}},
                          lock_set_call(nullptr, "8642")})
                .back(),
            kOk);
  // Secrets stored under the Quillberry service with these keys must all be gone after the reset.
  for (const std::string account : {"me@nas.example", "you@other", "@"})
    k->store("Quillberry", account, R"({"pass":"pw","device_id":""})");
  // An entry under another service, under a key that is not normalised, must be left alone.
  k->store("Penwick", "me@NAS.example/", "older");
  // The local account's notes, and anything else of the data folder but the cache.
  fs::create_directories(k->data_dir() / "local" / "files" / "n1");
  std::ofstream(k->data_dir() / "local" / "n1.json") << R"({"title":"only copy"})";
  std::ofstream(k->data_dir() / "local" / "files" / "n1" / "f1") << "photo";
  // The cache key is read now so the test can show that reset keeps it unchanged.
  const auto key = k->lookup("Quillberry", "cache-key");
  ASSERT_TRUE(key);

  // After reset the lock is off and the account list loads empty.
  EXPECT_EQ(k->host_call({bare("lock_reset"), bare("lock_enabled"), bare("accounts_load")}),
            std::vector<Json>({kOk, {{"ok", false}}, {{"ok", Json::array()}}}));
  EXPECT_FALSE(fs::exists(k->config_dir() / "accounts.json"));
  EXPECT_FALSE(fs::exists(k->data_dir() / "cache"));
  for (const std::string account : {"me@nas.example", "you@other", "@", "app-lock"})
    EXPECT_FALSE(k->lookup("Quillberry", account)) << account;
  EXPECT_EQ(k->lookup("Quillberry", "cache-key"), key);
  EXPECT_EQ(k->lookup("Penwick", "me@NAS.example/"), "older");
  std::ifstream note(k->data_dir() / "local" / "n1.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(note), {}), R"({"title":"only copy"})");
  EXPECT_TRUE(fs::exists(k->data_dir() / "local" / "files" / "n1" / "f1"));

  // A reset with nothing left to remove still succeeds.
  EXPECT_EQ(k->call("lock_reset"), kOk) << "a second reset, with nothing left, succeeds";
}

// Without a usable keychain the lock holds for what the keychain guards (the PIN can't be
// checked, the reset removes nothing), the host says plainly why, and the notes on this
// device, which need no keychain, still load and save.
TEST(AppLock, WithoutAUsableKeychainTheLockHoldsAndThePlainNotesStayReachable) {
  struct Case {
    const char* what;
    // make breaks the keychain in one way. It returns false if it could not, and the test then
    // stops at the assertion.
    std::function<bool(PrivateKeyring&)> make;
    const char* kind;
    const char* message_start;
  };
  const Case cases[] = {
      {"locked", [](PrivateKeyring& k) { return k.lock(); }, "locked", "The system keychain is locked. "},
      {"no Secret Service",
       [](PrivateKeyring& k) {
         k.stop();
         return true;
       },
       "unavailable", "No system keychain is running. "},
      {"no session bus",
       [](PrivateKeyring& k) {
         k.stop_bus();
         return true;
       },
       "unavailable", "No system keychain is running. "},
  };
  // Each case starts a fresh keyring, so a broken keychain from one case never carries into the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto k = PrivateKeyring::start();
    REQUIRE_PRIVATE_KEYRING(k);
    const Json accounts = Json::parse(R"([{"url": "nas", "user": "me"}])");
    // Everything is set up while the keychain works. There keychain_status answers a plain ok with
    // no value.
    ASSERT_EQ(k->host_call({{{"cmd", "accounts_save"}, {"args", {{"list", accounts}}}},
                            {{"cmd", "use_account"}, {"args", {{"url", "nas"}, {"user", "me"}, {"ticket", 1}}}},
                            {{"cmd", "cache_put"}, {"args", {{"name", "index"}, {"text", "[]"}}}},
                            lock_set_call(nullptr, "8642"),
                            bare("keychain_status")})
                  .back(),
              kOk)
        << "a working keychain has nothing to report";
    // This account secret must still be there once the keychain is usable again.
    k->store("Quillberry", "me@nas", "{}");
    ASSERT_TRUE(c.make(*k));

    const auto replies = k->host_call(
        {bare("keychain_status"),
         bare("lock_enabled"),
         check("8642"),
         bare("lock_reset"),
         {{"cmd", "local_put_note"}, {"args", {{"id", "n1"}, {"json", R"({"object_id":"n1","title":"mine"})"}}}},
         bare("local_load")});
    ASSERT_EQ(replies.size(), 6u);
    const Json status = replies[0]["ok"];
    ASSERT_TRUE(status.is_object()) << replies[0];
    EXPECT_EQ(status["kind"], c.kind);
    const std::string message = status["message"];
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
    EXPECT_NE(message.find("The notes on this device don't need it."), std::string::npos) << message;
    EXPECT_FALSE(status["detail"].get<std::string>().empty());
    // An unreadable PIN counts as set, so the lock stays on rather than opening.
    EXPECT_EQ(replies[1], Json({{"ok", true}})) << "the lock holds";
    EXPECT_EQ(replies[2], Json({{"ok", false}})) << "a PIN that can't be read never opens";
    // The reset is refused with an error, not reported as done.
    ASSERT_TRUE(replies[3].contains("error")) << replies[3];
    EXPECT_EQ(replies[3]["error"].get<std::string>().rfind(
                  "Nothing was reset: the PIN is kept in the system keychain, which can't be used right now (", 0),
              0u)
        << replies[3];
    // Local notes are saved and loaded with no keychain.
    EXPECT_EQ(replies[4], kOk);
    EXPECT_EQ(replies[5]["ok"]["notes"], Json::parse(R"([{"object_id":"n1","title":"mine"}])"));

    // The refused reset left the account list and the cache on disk.
    EXPECT_TRUE(fs::exists(k->config_dir() / "accounts.json"));
    EXPECT_TRUE(fs::exists(k->data_dir() / "cache"));
    if (std::string(c.what) == "no session bus") continue;  // the keyring can't come back without its bus
    // With the keyring back, the PIN and the account secret are both unchanged.
    ASSERT_TRUE(k->restart(true));
    EXPECT_EQ(k->lookup("Quillberry", "app-lock"), "8642");
    EXPECT_TRUE(k->lookup("Quillberry", "me@nas"));
  }
}

}  // namespace
