// The app lock through host-call against a private gnome-keyring, with secret-tool
// looking at what was stored.
#include "storage/app_lock.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kit.hpp"
#include "storage/paths.hpp"

namespace fs = std::filesystem;

namespace {

using kit::PrivateKeyring;

const Json kOk = {{"ok", nullptr}};

Json lock_set_call(const Json& current, const Json& pin) {
  return {{"cmd", "lock_set"}, {"args", {{"current", current}, {"pin", pin}}}};
}
Json check(const std::string& pin) { return {{"cmd", "lock_check"}, {"args", {{"pin", pin}}}}; }
Json bare(const std::string& cmd) { return {{"cmd", cmd}, {"args", Json::object()}}; }
Json error(const std::string& text) { return {{"error", text}}; }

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
  EXPECT_EQ(k->lookup("Quillberry", "app-lock"), "4444") << "stored as its digits";
  EXPECT_EQ(k->host_call({lock_set_call(nullptr, nullptr), lock_set_call("4444", nullptr), bare("lock_enabled"),
                          lock_set_call(nullptr, nullptr)}),
            std::vector<Json>({error("The current PIN is wrong."), kOk, {{"ok", false}}, kOk}));
  EXPECT_FALSE(k->lookup("Quillberry", "app-lock"));
}

TEST(AppLock, OnlyFourToTwelveAsciiDigitsAndOnlyTheExactPinOpens) {
  auto k = PrivateKeyring::start();
  REQUIRE_PRIVATE_KEYRING(k);
  ASSERT_EQ(k->call("lock_set", {{"current", nullptr}, {"pin", "0042"}}), kOk);
  std::vector<Json> calls;
  for (const std::string bad : {"123", "1234567890123", "12 4", "12a4", "", " 1234", "１２３４", "12.4"})
    calls.push_back(lock_set_call("0042", bad));
  for (const auto& reply : k->host_call(calls)) EXPECT_EQ(reply, error("Use 4 to 12 digits."));
  EXPECT_EQ(k->lookup("Quillberry", "app-lock"), "0042") << "a refused change keeps the PIN";

  EXPECT_EQ(k->host_call({check("0042"), check("0042\n"), check("042"), check("42"), check(" 0042"), check("")}),
            std::vector<Json>(
                {{{"ok", true}}, {{"ok", false}}, {{"ok", false}}, {{"ok", false}}, {{"ok", false}}, {{"ok", false}}}));
  EXPECT_EQ(k->host_call({lock_set_call("0042", "123456789012"), check("123456789012"),
                          lock_set_call("123456789012", "0000"), check("0000")}),
            std::vector<Json>({kOk, {{"ok", true}}, kOk, {{"ok", true}}}));
}

TEST(AppLock, ResetForgetsEverythingButTheLocalNotesAndTheCacheKey) {
  auto k = PrivateKeyring::start();
  REQUIRE_PRIVATE_KEYRING(k);
  const Json accounts = Json::parse(R"([
    {"url": "NAS.example/", "user": " me ", "insecure": false},
    {"url": "other", "user": "you", "insecure": true},
    {"url": "local", "user": "This device", "insecure": false, "local": true},
    {"user": 5},
    "not a record"
  ])");
  ASSERT_EQ(k->host_call({{{"cmd", "accounts_save"}, {"args", {{"list", accounts}}}},
                          {{"cmd", "use_account"}, {"args", {{"url", "nas.example"}, {"user", "me"}, {"ticket", 1}}}},
                          {{"cmd", "cache_put"}, {"args", {{"name", "index"}, {"text", "[]"}}}},
                          lock_set_call(nullptr, "8642")})
                .back(),
            kOk);
  for (const std::string account : {"me@nas.example", "you@other", "@"})
    k->store("Quillberry", account, R"({"pass":"pw","device_id":""})");
  k->store("Penwick", "me@NAS.example/", "older");
  // The local account's notes, and anything else of the data folder but the cache.
  fs::create_directories(k->data_dir() / "local" / "files" / "n1");
  std::ofstream(k->data_dir() / "local" / "n1.json") << R"({"title":"only copy"})";
  std::ofstream(k->data_dir() / "local" / "files" / "n1" / "f1") << "photo";
  const auto key = k->lookup("Quillberry", "cache-key");
  ASSERT_TRUE(key);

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

  EXPECT_EQ(k->call("lock_reset"), kOk) << "a second reset, with nothing left, succeeds";
}

TEST(AppLock, ResetStoppedByALockedKeychainRemovesNothingMore) {
  auto k = PrivateKeyring::start();
  REQUIRE_PRIVATE_KEYRING(k);
  const Json accounts = Json::parse(R"([{"url": "nas", "user": "me"}])");
  ASSERT_EQ(k->host_call({{{"cmd", "accounts_save"}, {"args", {{"list", accounts}}}},
                          {{"cmd", "use_account"}, {"args", {{"url", "nas"}, {"user", "me"}, {"ticket", 1}}}},
                          {{"cmd", "cache_put"}, {"args", {{"name", "index"}, {"text", "[]"}}}},
                          lock_set_call(nullptr, "8642")})
                .back(),
            kOk);
  k->store("Quillberry", "me@nas", "{}");
  ASSERT_TRUE(k->lock());
  const Json reply = k->call("lock_reset");
  ASSERT_TRUE(reply.contains("error")) << reply;
  EXPECT_EQ(reply["error"].get<std::string>().rfind("Couldn't access platform secure storage: ", 0), 0u) << reply;
  EXPECT_TRUE(fs::exists(k->config_dir() / "accounts.json"));
  EXPECT_TRUE(fs::exists(k->data_dir() / "cache"));
  ASSERT_TRUE(k->restart(true));
  EXPECT_EQ(k->lookup("Quillberry", "app-lock"), "8642");
  EXPECT_TRUE(k->lookup("Quillberry", "me@nas"));
}

}  // namespace
