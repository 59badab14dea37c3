// The keychain against a real gnome-keyring: the session's own (scripts/headless) for the
// plain operations, and a private one for locking, stopping, hanging and restarting it.
#include "storage/keychain.hpp"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <latch>
#include <thread>

#include "kit.hpp"
#include "storage/cache.hpp"
#include "util/codec.hpp"

namespace {

using kit::PrivateKeyring;
using kit::run_process;

// The exact text keychain_get reports together with no_entry when nothing matches; the tests
// compare it verbatim.
constexpr std::string_view kNoEntry = "No matching entry found in secure storage";

// Expands to a bare if statement, so it is placed alone as the first statement of a test body.
#define REQUIRE_SESSION_KEYRING()                         \
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) \
  GTEST_SKIP() << "needs a session bus with an unlocked gnome-keyring: run under scripts/headless"

// A random suffix per call, so repeated or parallel runs never touch each other's items; the
// return value of RAND_bytes is not checked.
std::string unique_account() {
  std::array<std::uint8_t, 6> bytes{};
  RAND_bytes(bytes.data(), bytes.size());
  return "test-" + hex_lower(bytes);
}

// How many keyring items carry these attributes, locked or not.
int item_count(const std::string& service, const std::string& account) {
  // The count is the number of output lines that begin with "[", each taken as the start of one
  // item.
  const auto r = run_process({"secret-tool", "search", "--all", "service", service, "username", account});
  int count = 0;
  // A "[" right after a newline starts a later item; the search resumes one past the match so it
  // always advances.
  for (std::size_t at = r.out.find("\n["); at != std::string::npos; at = r.out.find("\n[", at + 1)) ++count;
  // The first item has no newline before it, so a "[" at offset 0 counts separately. Output
  // "[a]\n..\n[b]\n.." gives 1 here plus 1 above, so 2; empty output gives 0.
  if (r.out.rfind("[", 0) == 0) ++count;
  return count;
}

// Two calls with different `extra` values leave two items that both match the same service and
// username.
void store_with_tool(const std::string& account, const std::string& secret, const std::string& extra = "other-app") {
  run_process({"secret-tool", "store", "--label=made elsewhere", "service", std::string(kKeychainService), "username",
               account, "application", extra},
              secret);
}

// Deletes everything a test left under its account name.
struct Cleanup {
  std::string account;
  // Stops at the first failed delete, whether that is no_entry or another error, so the destructor
  // ends even when the keyring is unreachable.
  ~Cleanup() {
    while (keychain_delete(kKeychainService, account)) {
    }
  }
};

// Checks that a missing entry is reported with no_entry, that each secret comes back unchanged,
// that replacing a secret keeps a single item, and that a second delete is reported with no_entry.
TEST(Keychain, NoEntryIsItsOwnAnswerAndSetGetDeleteRoundTrip) {
  REQUIRE_SESSION_KEYRING();
  const std::string account = unique_account();
  Cleanup cleanup{account};

  auto missing = keychain_get(kKeychainService, account);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().no_entry);
  EXPECT_EQ(missing.error().text, kNoEntry);

  // Secrets come back byte for byte, whatever they hold.
  for (const std::string secret : {"s3cret", "", "line\nbreak ", "{\"pass\":\"pä✓\",\"device_id\":\"x\"}"}) {
    ASSERT_TRUE(keychain_set(kKeychainService, account, secret));
    auto got = keychain_get(kKeychainService, account);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, secret);
  }
  // Four sets ran on the same account, so a count of one shows that set replaces the item instead
  // of adding another.
  EXPECT_EQ(item_count(std::string(kKeychainService), account), 1) << "a replaced secret must not leave a second item";
  // The lookup uses the literal service name, which therefore has to equal kKeychainService; the
  // last secret set is the one returned.
  EXPECT_EQ(run_process({"secret-tool", "lookup", "service", "Quillberry", "username", account}).out,
            "{\"pass\":\"pä✓\",\"device_id\":\"x\"}");

  ASSERT_TRUE(keychain_delete(kKeychainService, account));
  // The second delete fails with no_entry, which lets callers tell "already gone" apart from a
  // real failure.
  auto again = keychain_delete(kKeychainService, account);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().no_entry);
  EXPECT_FALSE(keychain_get(kKeychainService, account));
}

// The item made by secret-tool carries an extra application attribute, yet it is still found by
// service and username and is updated in place.
TEST(Keychain, FindsAndUpdatesItemsMadeByOtherTools) {
  REQUIRE_SESSION_KEYRING();
  const std::string account = unique_account();
  Cleanup cleanup{account};
  store_with_tool(account, "from elsewhere");

  auto got = keychain_get(kKeychainService, account);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, "from elsewhere");
  ASSERT_TRUE(keychain_set(kKeychainService, account, "updated"));
  EXPECT_EQ(item_count(std::string(kKeychainService), account), 1);
  EXPECT_EQ(*keychain_get(kKeychainService, account), "updated");
}

// With two matching items, get fails without no_entry, set refuses to pick one of them, and a
// single delete removes both.
TEST(Keychain, TwoItemsForOneEntryAreAmbiguousAndForgettingRemovesBoth) {
  REQUIRE_SESSION_KEYRING();
  const std::string account = unique_account();
  Cleanup cleanup{account};
  store_with_tool(account, "one", "app-a");
  store_with_tool(account, "two", "app-b");

  auto got = keychain_get(kKeychainService, account);
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().no_entry);
  EXPECT_EQ(got.error().text.rfind("Entry is matched by 2 credentials: [", 0), 0u) << got.error().text;
  // The first secret, "one", must not show up in the error text.
  EXPECT_EQ(got.error().text.find("one"), std::string::npos) << "secrets never appear in error texts";
  EXPECT_FALSE(keychain_set(kKeychainService, account, "three"));

  ASSERT_TRUE(keychain_delete(kKeychainService, account));
  EXPECT_EQ(item_count(std::string(kKeychainService), account), 0);
}

// The bytes 0xff and 0xfe never occur in UTF-8, so get must fail with its own error and not with
// no_entry.
TEST(Keychain, SecretThatIsNotUtf8IsReportedAsSuch) {
  REQUIRE_SESSION_KEYRING();
  const std::string account = unique_account();
  Cleanup cleanup{account};
  store_with_tool(account, "\xff\xfe binary");
  auto got = keychain_get(kKeychainService, account);
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().no_entry);
  EXPECT_EQ(got.error().text, "Data is not UTF-8 encoded");
}

TEST(Keychain, RefusesNamesThatWouldAddressAnotherEntry) {
  REQUIRE_SESSION_KEYRING();
  const std::string account = unique_account();
  Cleanup cleanup{account};
  ASSERT_TRUE(keychain_set(kKeychainService, account, "kept"));
  // Each name is one that would reach the real account if it were cut at the NUL; the third
  // service uses the length-taking constructor so that the NUL stays inside the string.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"Quillberry", account + std::string(1, '\0') + "tail",
       "Attribute username is invalid: it contains a NUL character"},
      {"Quillberry", account + "\xc3", "Attribute username is invalid: it is not UTF-8"},
      {std::string("Quill\0berry", 11), account, "Attribute service is invalid: it contains a NUL character"},
  };
  for (const auto& [service, name, text] : cases) {
    auto got = keychain_get(service, name);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, text);
    auto set = keychain_set(service, name, "replaced");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().text, text);
    // Delete must refuse these names as well, or it could remove the "kept" item.
    EXPECT_FALSE(keychain_delete(service, name));
  }
  // The real entry still holds "kept", so none of the refused calls reached it.
  EXPECT_EQ(*keychain_get(kKeychainService, account), "kept");
}

// Eight threads each call load on an account with no key yet; all must get the same key, and
// exactly one item may hold its hex text.
TEST(CacheKey, CreatedOnceWhenManyThreadsNeedItFirst) {
  REQUIRE_SESSION_KEYRING();
  const std::string account = unique_account();
  Cleanup cleanup{account};
  CacheKeyStore store(account);
  constexpr int kThreads = 8;
  // The latch holds every thread until all eight have arrived, so the first loads really race.
  std::latch start(kThreads);
  std::vector<Result<CacheKey>> keys(kThreads);
  {
    // The jthreads join when this block ends, so every slot of keys is filled before the checks
    // below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        keys[i] = store.load();
      });
    }
  }
  for (const auto& key : keys) {
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(hex_lower(*key), hex_lower(*keys[0]));
  }
  EXPECT_EQ(*keychain_get(kKeychainService, account), hex_lower(*keys[0]));
  EXPECT_EQ(item_count(std::string(kKeychainService), account), 1);
}

TEST(CacheKey, ReadsTheStoredTextPairByPairAndNeverReplacesADamagedOne) {
  REQUIRE_SESSION_KEYRING();
  // 64 hex digits, which is 32 bytes; every usable case must decode to exactly these bytes.
  const std::string hex = "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210";
  std::string upper = hex;
  // An upper-case copy that must decode to the same bytes.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Worked cases: "zz" plus hex yields the skipped pair and then 32 bytes, so it is usable, while
  // 62 digits give 31 bytes and are rejected.
  const std::vector<std::pair<std::string, bool>> cases = {
      {hex, true},
      {upper, true},
      {hex + "\n", true},          // the odd last character is no pair
      {"zz" + hex, true},          // a pair that is not hex is skipped
      {hex.substr(0, 62), false},  // 31 bytes
      {hex + "00", false},         // 33 bytes
      {"", false},
      {"not a key at all", false},
  };
  for (const auto& [text, usable] : cases) {
    // A fresh account for each case, so a key left by one case cannot satisfy the next.
    const std::string account = unique_account();
    Cleanup cleanup{account};
    ASSERT_TRUE(keychain_set(kKeychainService, account, text));
    CacheKeyStore store(account);
    auto key = store.load();
    if (usable) {
      ASSERT_TRUE(key) << text;
      EXPECT_EQ(hex_lower(*key), hex);
    } else {
      ASSERT_FALSE(key) << text;
      EXPECT_EQ(key.error(), "The local cache key in your keychain is damaged");
    }
    // Neither a usable nor a damaged text is rewritten, not even to lower case.
    EXPECT_EQ(*keychain_get(kKeychainService, account), text) << "the stored key text is never changed";
  }
}

// --- A keyring that is locked, gone, hung or restarted. Each case runs host-call against a
// private keyring, because locking or stopping the session's keyring would disturb others.

struct Broken {
  // Labels the case in SCOPED_TRACE output.
  const char* what;
  // Puts the keyring into the fault and returns whether that worked.
  std::function<bool(PrivateKeyring&)> make;
  // The start expected in the error texts for this fault.
  std::string prefix;
};

// Sets up an account, a draft and a PIN while the keyring works, breaks it, then checks that reads
// give no value or stay locked and writes give errors, and finally that nothing was lost once the
// keyring works again.
TEST(KeychainFaults, LockedOrGoneNeverLooksLikeAMissingEntry) {
  const std::vector<Broken> cases = {
      {"locked over D-Bus", [](PrivateKeyring& k) { return k.lock(); }, "Couldn't access platform secure storage: "},
      {"started locked", [](PrivateKeyring& k) { return k.restart(false); },
       "Couldn't access platform secure storage: "},
      {"daemon gone",
       [](PrivateKeyring& k) {
         k.stop();
         return true;
       },
       "Platform secure storage failure: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto k = PrivateKeyring::start();
    REQUIRE_PRIVATE_KEYRING(k);
    ASSERT_EQ(k->host_call({{{"cmd", "use_account"}, {"args", {{"url", "nas"}, {"user", "me"}, {"ticket", 1}}}},
                            {{"cmd", "cache_put"}, {"args", {{"name", "draft:1"}, {"text", "typed offline"}}}},
                            {{"cmd", "lock_set"}, {"args", {{"current", nullptr}, {"pin", "2468"}}}}})
                  .back(),
              Json({{"ok", nullptr}}));
    k->store("Quillberry", "me@nas", R"({"pass":"pw","device_id":""})");
    // The first cache_put must have made the cache key; it is kept so the test can later prove
    // that it was not replaced.
    const auto key_before = k->lookup("Quillberry", "cache-key");
    ASSERT_TRUE(key_before);
    // If the fault could not be made, the checks below would be meaningless.
    ASSERT_TRUE(c.make(*k));

    const auto replies =
        k->host_call({{{"cmd", "use_account"}, {"args", {{"url", "nas"}, {"user", "me"}, {"ticket", 1}}}},
                      {{"cmd", "cache_get"}, {"args", {{"name", "draft:1"}}}},
                      {{"cmd", "cache_put"}, {"args", {{"name", "draft:2"}, {"text", "more"}}}},
                      {{"cmd", "lock_enabled"}, {"args", Json::object()}},
                      {{"cmd", "lock_check"}, {"args", {{"pin", "2468"}}}},
                      {{"cmd", "lock_set"}, {"args", {{"current", "2468"}, {"pin", nullptr}}}},
                      {{"cmd", "forget"}, {"args", {{"url", "nas"}, {"user", "me"}}}}});
    // The unreadable draft comes back as no value, with no error.
    EXPECT_EQ(replies[1], Json({{"ok", nullptr}}));
    ASSERT_TRUE(replies[2].contains("error")) << replies[2];
    EXPECT_EQ(replies[2]["error"].get<std::string>().rfind(c.prefix, 0), 0u) << replies[2];
    EXPECT_EQ(replies[3], Json({{"ok", true}})) << "a keychain that cannot be read keeps the app locked";
    // The PIN check fails rather than letting the user in.
    EXPECT_EQ(replies[4], Json({{"ok", false}}));
    ASSERT_TRUE(replies[5].contains("error")) << replies[5];
    EXPECT_EQ(replies[5]["error"].get<std::string>().rfind("The keychain could not be read: " + c.prefix, 0), 0u);
    // Forget fails too, which is why the credential is still found after the restart.
    ASSERT_TRUE(replies[6].contains("error")) << replies[6];

    // Back to a working keyring: the old key, the PIN and the draft are all still there.
    ASSERT_TRUE(k->restart(true));
    // The same key as before, so no new cache key was created while the keyring was broken.
    EXPECT_EQ(k->lookup("Quillberry", "cache-key"), key_before);
    EXPECT_TRUE(k->lookup("Quillberry", "me@nas"));
    EXPECT_EQ(k->host_call({{{"cmd", "use_account"}, {"args", {{"url", "nas"}, {"user", "me"}, {"ticket", 1}}}},
                            {{"cmd", "cache_get"}, {"args", {{"name", "draft:1"}}}},
                            {{"cmd", "lock_check"}, {"args", {{"pin", "2468"}}}}}),
              std::vector<Json>({{{"ok", nullptr}}, {{"ok", "typed offline"}}, {{"ok", true}}}));
  }
}

// With the daemon stopped by SIGSTOP, cache_put must end in a timeout error, lock_enabled must
// still say the app is locked, and no cache key may appear.
TEST(KeychainFaults, AHungKeyringEndsInAnErrorAndKeepsTheAppLocked) {
  auto k = PrivateKeyring::start();
  REQUIRE_PRIVATE_KEYRING(k);
  ASSERT_EQ(k->call("lock_set", {{"current", nullptr}, {"pin", "1357"}}), Json({{"ok", nullptr}}));
  k->pause();
  // Two processes side by side, so the test waits for one deadline, not two.
  auto put = k->session();
  auto enabled = k->session();
  // Both sessions are sent their requests before any reply is read, so the two timeouts run at the
  // same time.
  put->send("use_account", {{"url", "nas"}, {"user", "me"}, {"ticket", 1}});
  put->send("cache_put", {{"name", "index"}, {"text", "[]"}});
  enabled->send("lock_enabled");
  EXPECT_EQ(put->receive(), Json({{"ok", nullptr}}));
  EXPECT_EQ(put->receive(),
            Json({{"error", "Platform secure storage failure: the keychain did not answer within 5 seconds"}}));
  EXPECT_EQ(enabled->receive(), Json({{"ok", true}}));
  k->resume();
  EXPECT_FALSE(k->lookup("Quillberry", "cache-key")) << "no key may be made while the keychain hangs";
}

// One host-call process stays open across the restart; the later calls must reach the new daemon,
// and the changed PIN must land in the app-lock item.
TEST(KeychainFaults, ReconnectsAfterTheKeyringRestarts) {
  auto k = PrivateKeyring::start();
  REQUIRE_PRIVATE_KEYRING(k);
  auto host = k->session();
  EXPECT_EQ(host->call("lock_set", {{"current", nullptr}, {"pin", "9999"}}), Json({{"ok", nullptr}}));
  ASSERT_TRUE(k->restart(true));
  EXPECT_EQ(host->call("lock_check", {{"pin", "9999"}}), Json({{"ok", true}}));
  EXPECT_EQ(host->call("lock_set", {{"current", "9999"}, {"pin", "1111"}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(k->lookup("Quillberry", "app-lock"), "1111");
}

// After the bus ends, the same process must still answer, report that the app is locked, and
// refuse to change the PIN with an error.
TEST(KeychainFaults, ADyingSessionBusDoesNotEndTheProgram) {
  auto k = PrivateKeyring::start();
  REQUIRE_PRIVATE_KEYRING(k);
  auto host = k->session();
  ASSERT_EQ(host->call("lock_set", {{"current", nullptr}, {"pin", "2222"}}), Json({{"ok", nullptr}}));
  k->stop_bus();
  // GDBus would otherwise raise SIGTERM when the shared connection closes.
  EXPECT_EQ(host->call("lock_enabled"), Json({{"ok", true}}));
  // Changing the PIN needs the current one from the keychain, which can no longer be read.
  const Json put = host->call("lock_set", {{"current", "2222"}, {"pin", "3333"}});
  ASSERT_TRUE(put.contains("error")) << put;
  EXPECT_EQ(
      put["error"].get<std::string>().rfind("The keychain could not be read: Platform secure storage failure: ", 0), 0u)
      << put;
}

}  // namespace
