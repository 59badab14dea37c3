// The start's read-ahead: it answers the page's first calls exactly as the commands would,
// hands each answer over once, gives up an answer as soon as a call would change it, and
// reads no notes while a PIN is set. Uses the keychain of the session (scripts/headless).
#include "bridge/head_start.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "bridge/commands.hpp"
#include "bridge/dispatcher.hpp"
#include "byte_call.hpp"
#include "kit.hpp"
#include "storage/accounts.hpp"
#include "storage/cache.hpp"
#include "storage/keychain.hpp"
#include "storage/local_store.hpp"

namespace {

const Json kNasA = {{"url", "nas-a"}, {"user", "ann"}, {"insecure", false}};
const Json kNasB = {{"url", "nas-b"}, {"user", "ann"}, {"insecure", false}};
const Json kLocal = {{"url", "local"}, {"user", "This device"}, {"insecure", false}, {"local", true}};

Json use(const Json& account) { return {{"url", account["url"]}, {"user", account["user"]}, {"ticket", 1}}; }
Json entry(const char* name) { return {{"name", name}}; }

// Whether the head start answered the call, and with what.
struct Answer {
  bool answered = false;
  Result<Json> value = Json();
};

Answer ask(HeadStart& head, std::string_view name, const Json& args = Json::object()) {
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  HeadStart::Reply reply = [promise](Result<Json> r) { promise->set_value(std::move(r)); };
  Answer out;
  out.answered = head.answer(name, args, reply);
  if (out.answered) out.value = promise->get_future().get();
  return out;
}

// A home with two saved NAS accounts, each with a cached copy (B's written last), and the
// local account with one note. No PIN.
class HeadStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "needs a session bus with an unlocked gnome-keyring: run under scripts/headless";
    }
    (void)keychain_delete(kKeychainService, "app-lock");
    Session setup;
    ASSERT_TRUE(accounts_save(setup, Json{kNasA, kNasB, kLocal}));
    for (const auto& [account, index] : {std::pair{kNasA, "A index"}, std::pair{kNasB, "B index"}}) {
      ASSERT_TRUE(use_account(setup, account["url"], account["user"], 1));
      ASSERT_TRUE(cache_put(setup, "index", index));
      ASSERT_TRUE(cache_put(setup, "drafts", "[\"n1\"]"));
    }
    ASSERT_TRUE(local_put_note(setup, "n1", R"({"object_id":"n1","title":"Here","content":"<p>long</p>"})"));
  }
  void TearDown() override { (void)keychain_delete(kKeychainService, "app-lock"); }

  // A start: the worker begun, the keychain read as the window does once the view loads.
  std::unique_ptr<HeadStart> start() {
    auto head = std::make_unique<HeadStart>(session);
    head->begin();
    head->read_keychain();
    return head;
  }

  kit::TempHome home;
  Session session;
};

TEST_F(HeadStartTest, AnswersTheFirstCallsOfAStartOnceEach) {
  auto head = start();
  const Answer accounts = ask(*head, "accounts_load");
  ASSERT_TRUE(accounts.answered);
  EXPECT_EQ(*accounts.value, (Json{kNasA, kNasB, kLocal}));
  EXPECT_EQ(*ask(*head, "lock_enabled").value, false);

  // Choosing the account is the host's own business, and the copy read is the newest one's.
  EXPECT_FALSE(ask(*head, "use_account", use(kNasB)).answered);
  ASSERT_TRUE(use_account(session, "nas-b", "ann", 2));
  EXPECT_EQ(*ask(*head, "cache_get", entry("index")).value, "B index");
  EXPECT_EQ(*ask(*head, "cache_get", entry("drafts")).value, "[\"n1\"]");
  EXPECT_EQ(*ask(*head, "cache_get", entry("offline-books")).value, nullptr);

  for (const auto& [name, args] : {std::pair<const char*, Json>{"accounts_load", Json::object()},
                                   {"lock_enabled", Json::object()},
                                   {"cache_get", entry("index")},
                                   {"cache_get", entry("drafts")}}) {
    EXPECT_FALSE(ask(*head, name, args).answered) << name << " a second time";
  }
}

TEST_F(HeadStartTest, HandsTheLocalAccountItsHeaders) {
  auto head = start();
  const Answer local = ask(*head, "local_index");
  ASSERT_TRUE(local.answered);
  EXPECT_EQ(Json::parse(local.value->get<std::string>())["notes"],
            Json::parse(R"([{"object_id":"n1","title":"Here"}])"));
  EXPECT_FALSE(ask(*head, "local_index").answered);
}

// A call that changes an answer, or shows it will not be wanted, comes before that answer is
// asked for: the command then runs afresh.
TEST_F(HeadStartTest, GivesUpAnAnswerACallWouldChange) {
  const struct {
    const char* call;
    Json args;
    const char* then;
    Json then_args;
  } cases[] = {
      {"cache_put", {{"name", "index"}, {"text", "new"}}, "cache_get", entry("index")},
      {"cache_clear", Json::object(), "cache_get", entry("drafts")},
      {"cache_move",
       {{"fromUrl", "x"}, {"fromUser", "y"}, {"toUrl", "z"}, {"toUser", "w"}},
       "cache_get",
       entry("index")},
      {"use_account", use(kNasA), "cache_get", entry("index")},
      {"local_index", Json::object(), "cache_get", entry("index")},
      {"local_load", Json::object(), "cache_get", entry("drafts")},
      {"use_account", use(kNasB), "local_index", Json::object()},
      {"local_put_note", {{"id", "n2"}, {"json", "{}"}}, "local_index", Json::object()},
      {"local_delete_note", {{"id", "n1"}}, "local_index", Json::object()},
      {"accounts_save", {{"list", Json::array()}}, "accounts_load", Json::object()},
      {"lock_set", {{"current", nullptr}, {"pin", "1234"}}, "lock_enabled", Json::object()},
      {"lock_reset", Json::object(), "accounts_load", Json::object()},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(use_account(session, "nas-b", "ann", 2));
    auto head = start();
    ask(*head, c.call, c.args);
    EXPECT_FALSE(ask(*head, c.then, c.then_args).answered) << c.call << ", then " << c.then;
  }
}

TEST_F(HeadStartTest, ReadsNoNotesWhileAPinIsSet) {
  ASSERT_TRUE(kit::call(session, "lock_set", {{"current", nullptr}, {"pin", "2468"}}));
  auto head = start();
  EXPECT_EQ(*ask(*head, "lock_enabled").value, true);
  ASSERT_TRUE(use_account(session, "nas-b", "ann", 2));
  EXPECT_FALSE(ask(*head, "cache_get", entry("index")).answered);
  EXPECT_FALSE(ask(*head, "local_index").answered);
}

// The page's start through a dispatcher with the read-ahead and through one without give the
// same replies, writes in between included.
TEST_F(HeadStartTest, AStartSeesWhatTheCommandsWouldHaveAnswered) {
  const std::vector<std::pair<const char*, Json>> calls = {
      {"lock_enabled", Json::object()},
      {"accounts_load", Json::object()},
      {"use_account", use(kNasB)},
      {"cache_get", entry("index")},
      {"cache_put", {{"name", "drafts"}, {"text", "[]"}}},
      {"cache_get", entry("drafts")},
      {"cache_get", entry("offline-books")},
      {"cache_get", entry("index")},
      {"local_index", Json::object()},
  };
  auto replies = [&](bool ahead) {
    Session s;
    HeadStart head(s);
    if (ahead) {
      head.begin();
      head.read_keychain();
    }
    WorkerPool pool(2);
    Dispatcher dispatcher(s, command_table(), pool);
    if (ahead) dispatcher.set_head_start(&head);
    std::vector<std::string> out;
    for (const auto& [name, args] : calls) {
      std::promise<Result<Json>> done;
      dispatcher.dispatch(name, args, [&](Result<Json> r) { done.set_value(std::move(r)); });
      const auto r = done.get_future().get();
      out.push_back(std::string(name) + " " + (r ? r->dump() : "error " + r.error()));
    }
    // Put the copy back as it was for the other run.
    EXPECT_TRUE(cache_put(s, "drafts", "[\"n1\"]"));
    return out;
  };
  EXPECT_EQ(replies(true), replies(false));
}

// The page reads its entries over the byte channel: its first cache_get of an entry of the
// account in use takes the read-ahead's answer, one naming another account does not, and a
// cache_put over the channel gives up the answer it makes stale.
TEST_F(HeadStartTest, TheByteChannelTakesTheReadAheadOfTheAccountInUse) {
  auto head = start();
  byte_test::AppChannel app(session);
  use_head_start(app.channel, *head, session);
  ASSERT_TRUE(use_account(session, "nas-b", "ann", 2));
  auto args = [](const char* name, const Json& account) {
    return Json{{"name", name}, {"url", account["url"]}, {"user", account["user"]}};
  };
  auto text_of = [&](const char* name, const Json& account) -> std::string {
    const auto got = byte_test::fetch(app.channel, "cache_get", args(name, account));
    if (!got) return "error " + got.error();
    if (const auto* bytes = std::get_if<OutgoingBytes>(&*got)) return bytes->bytes;
    return std::get<Json>(*got).dump();
  };

  EXPECT_EQ(text_of("index", kNasA), "null");
  EXPECT_EQ(text_of("index", kNasB), "B index");
  EXPECT_FALSE(ask(*head, "cache_get", entry("index")).answered) << "read twice";

  const auto put = byte_test::upload(app.channel, "cache_put", args("drafts", kNasB), "[]");
  ASSERT_TRUE(put) << put.error();
  EXPECT_FALSE(ask(*head, "cache_get", entry("drafts")).answered) << "a stale answer kept";
  EXPECT_EQ(text_of("drafts", kNasB), "[]");
  EXPECT_EQ(text_of("offline-books", kNasB), "null");
}

}  // namespace
