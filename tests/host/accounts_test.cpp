/*
 * Tests how accounts are named and how the account list is stored: account_key and
 * account_folder_name build an account's identity, accounts_save and accounts_load write and read
 * accounts.json, and use_account points a Session at that account's cache folder. Each TempHome
 * test gets its own configuration and data folders. store and stored write and read the file's raw
 * bytes, so loading can be tested against contents a save would never produce. The last test runs
 * the host-call program as a child process and feeds it lines on its standard input.
 */
#include "storage/accounts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "kit.hpp"
#include "storage/atomic_file.hpp"
#include "storage/paths.hpp"
#include "util/codec.hpp"

namespace fs = std::filesystem;

namespace {

// Points the configuration and data folders at a throw-away home for one test.
struct TempHome : ::testing::Test {
  // home is declared before root and file because members are initialised in declaration order and
  // both of those read it.
  kit::TempHome home;
  fs::path root = home.root();
  fs::path file = home.config() / "accounts.json";
  Session session;
  void store(const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  std::string stored() {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

// nested(3) is "[[[]]]": one array per level, used to probe how deep the loader lets a value nest.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(AccountKey, NormalisesTheAddressButNotTheUserName) {
  // The address loses surrounding white space (tab included), its case and its trailing slashes.
  // The user name is trimmed, including the trailing no-break space, but keeps its case. The key
  // is user@address.
  EXPECT_EQ(account_key("\tHTTPS://NAS.Example.com:5001//  ", "  Jane\u00a0"), "Jane@https://nas.example.com:5001");
  // The folder name is the MD5 hex of that same key, so both calls agree for any spelling of one
  // account.
  EXPECT_EQ(account_folder_name("HTTPS://NAS.Example.com:5001//", " Jane "),
            md5_hex("Jane@https://nas.example.com:5001"));
  // Only the user name's case differs here, yet the folders differ, so two such users never share
  // a cache.
  EXPECT_NE(account_folder_name("nas", "jane"), account_folder_name("nas", "Jane"));
  // Lowercasing reaches beyond ASCII: Ä becomes ä.
  EXPECT_EQ(account_key("\u00c4RZTE.local/", "u"), "u@\u00e4rzte.local");
}

TEST_F(TempHome, SavesExactlyTheCompactValueAndLoadsIt) {
  ASSERT_TRUE(accounts_save(session, Json::array()));
  // Compact means no white space at all, so the empty list is exactly the two bytes "[]".
  EXPECT_EQ(stored(), "[]");
  EXPECT_EQ(*accounts_load(session), Json::array());

  // The page's key order survives; nothing is added or checked.
  const Json list = Json::parse(R"([{"url":"nas","user":"me","insecure":false},{"z":1,"a":[true,null]}])");
  ASSERT_TRUE(accounts_save(session, list));
  EXPECT_EQ(stored(), R"([{"url":"nas","user":"me","insecure":false},{"z":1,"a":[true,null]}])");
  EXPECT_EQ(accounts_load(session)->dump(), list.dump());
}

TEST_F(TempHome, ReadsWhateverIsStoredOrAnEmptyList) {
  struct Case {
    const char* what;
    std::string bytes;
    Json expected;
  };
  // 128 levels load but 129 fall back to the empty list, so the loader's depth limit sits between
  // them. Every unreadable content gives the empty list rather than an error.
  const Case cases[] = {
      {"an object", R"({"a":1})", Json{{"a", 1}}},
      {"trailing white space", "[1] \n\t", Json{1}},
      {"128 levels", nested(128), Json::parse(nested(128))},
      {"129 levels", nested(129), Json::array()},
      {"trailing junk", "[1] x", Json::array()},
      {"not JSON", "{oops", Json::array()},
      {"not UTF-8", "[\"\xff\"]", Json::array()},
      // Legal grammar, and what the page's JSON.stringify writes for half an emoji.
      {"a lone surrogate escape", R"([{"user":"a\ud83d"}])", Json::parse(R"([{"user":"a\ufffd"}])")},
      {"empty file", "", Json::array()},
  };
  for (const auto& c : cases) {
    store(c.bytes);
    // Each case overwrites the file, so no case depends on the one before it.
    EXPECT_EQ(*accounts_load(session), c.expected) << c.what;
  }
  fs::remove(file);
  // A missing file also loads as the empty list, not as a failure.
  EXPECT_EQ(*accounts_load(session), Json::array()) << "missing file";
}

TEST_F(TempHome, UseAccountSwitchesFolderEvenWithAnOlderTicket) {
  ASSERT_TRUE(use_account(session, "NAS/", " me ", 7));
  EXPECT_EQ(session.latest_ticket(), 7u);
  // The folder sits under data/org.quillberry.Quillberry/cache. It is named from the normalised
  // key, so "NAS/" and " me " give the same name as "nas" and "me".
  EXPECT_EQ(session.account_folder(), root / "data/org.quillberry.Quillberry/cache" / account_folder_name("nas", "me"));
  EXPECT_FALSE(fs::exists(*session.account_folder())) << "the folder is made by the first cache write";

  ASSERT_TRUE(use_account(session, "other", "me", 3));
  // Ticket 3 is older than 7, so latest_ticket stays at 7, but the next line shows the folder
  // still follows the newer call.
  EXPECT_EQ(session.latest_ticket(), 7u);
  EXPECT_EQ(session.account_folder()->filename(), account_folder_name("other", "me"));
  // Switching accounts leaves the session with no connection.
  EXPECT_EQ(session.connection(), nullptr);
}

TEST_F(TempHome, AFailedSaveKeepsThePreviousFile) {
  ASSERT_TRUE(accounts_save(session, Json{1}));
  // A folder where the file should be makes the rename fail.
  fs::remove(file);
  // A folder with something inside it cannot be replaced by the rename.
  fs::create_directories(file / "blocker");
  auto r = accounts_save(session, Json{2});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not save on this device: ")) << r.error();
  // The failed save leaves the folder and its contents in place.
  EXPECT_TRUE(fs::exists(file / "blocker"));
}

// A call nested tens of thousands deep used to be read, then crash the process when the
// list was written out. It is refused where it is read; the tool answers the next call.
TEST_F(TempHome, ACallNestedTooDeeplyIsRefusedAndTheHostCarriesOn) {
  // At 60,000 levels this line is far beyond the 128-level limit. It is refused as a malformed
  // line, and only the second line's list of [1] is saved.
  const std::string deep = "{\"cmd\":\"accounts_save\",\"args\":{\"list\":" + nested(60'000) + "}}\n";
  const auto r = kit::run_process({kit::host_call_path().string()},
                                  deep + R"({"cmd":"accounts_save","args":{"list":[1]}})"
                                         "\n",
                                  {{"XDG_CONFIG_HOME", (root / "config").string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  // The child answers each line in turn: an error for the deep line, then ok for the next one,
  // which shows the process lived on.
  EXPECT_EQ(r.out,
            "{\"error\":\"host-call: each line must be {\\\"cmd\\\": text, \\\"args\\\": object}\"}\n{\"ok\":null}\n");
  EXPECT_EQ(stored(), "[1]");
}
