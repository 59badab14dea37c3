// Signing in against the NAS stand-in: tickets, saved and typed passwords, one-time codes
// and device tokens, refusals, candidate addresses, certificates, and a keychain that
// refuses to store the login.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <sstream>
#include <thread>

#include "kit.hpp"
#include "nas/login.hpp"
#include "nas/nas_connection.hpp"
#include "storage/keychain.hpp"
#include "storage/paths.hpp"

using kit::call;
using kit::StandIn;

namespace {

// One shared NAS for the whole file, created on first call and kept for the process; it may be
// null, and callers check for that.
StandIn* plain_nas() {
  static std::unique_ptr<StandIn> nas = StandIn::nas({"--seed", "demo"});
  return nas.get();
}

// A loopback port with nothing listening on it.
int closed_port() {
  // Binding to port 0 on loopback lets the kernel choose a free port; getsockname reads it back,
  // and closing the socket leaves that port with no listener.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);
  // The port is stored in network byte order.
  return ntohs(addr.sin_port);
}

Json login_args(const std::string& url, const std::string& user, const std::string& pass, std::uint64_t ticket,
                const std::string& otp = "", bool insecure = false) {
  return {{"url", url}, {"user", user}, {"pass", pass}, {"otp", otp}, {"insecure", insecure}, {"ticket", ticket}};
}

bool keychain_reachable() {
  const auto probe = keychain_get(kKeychainService, "nas-login-test-probe");
  return probe || probe.error().no_entry;
}

// Each test starts from a reset NAS and a fresh session, with no saved login for alice, bob or
// carol.
class NasLogin : public testing::Test {
 protected:
  void SetUp() override {
    nas = plain_nas();
    if (nas == nullptr) GTEST_SKIP() << "needs node and tests/fakenas";
    nas->control("reset");
    url = nas->url();
    // Without these deletions, a login saved by an earlier test could make an empty-password
    // sign-in succeed; a missing entry is fine, so the result is ignored.
    for (const char* user : {"alice", "bob", "carol"}) (void)keychain_delete(kKeychainService, account_key(url, user));
  }

  Result<Json> login(const std::string& user, const std::string& pass, const std::string& otp = "") {
    // The ticket is pre-incremented, so a test's sign-ins carry 1, 2, 3… and none of them counts
    // as older than the one before.
    return call(session, "login", login_args(url, user, pass, ++ticket, otp));
  }

  Json auth_fields() const {
    const Json sent = nas->requests({{"api", "SYNO.API.Auth"}, {"last", 1}});
    // Returns the last Auth request, or null when none was made.
    return sent.empty() ? Json() : sent[0];
  }

  StandIn* nas = nullptr;
  std::string url;
  Session session;
  std::uint64_t ticket = 0;
};

// The installed ticket is 5; ticket 4 fails before any request, and the installed connection,
// compared by pointer, stays.
TEST_F(NasLogin, AnOlderTicketFailsAtOnceAndSendsNothing) {
  ASSERT_TRUE(call(session, "login", login_args(url, "alice", "alice-pass", 5)));
  const auto installed = session.connection();
  nas->control("clearRequests");
  EXPECT_EQ(call(session, "login", login_args(url, "bob", "bob-pass", 4)).error(), "Superseded by a newer sign-in");
  EXPECT_EQ(nas->requests().size(), 0u);
  EXPECT_EQ(session.connection(), installed);
  // The same ticket again is not older.
  EXPECT_TRUE(call(session, "login", login_args(url, "alice", "alice-pass", 5)));
}

// The later ticket wins even when the earlier sign-in's answer arrives last.
TEST_F(NasLogin, OfTwoConcurrentSignInsTheLaterTicketWins) {
  // The earlier sign-in is held at the NAS until the later one has started and finished.
  nas->control("fault", Json::array({{{"kind", "delay"}, {"api", "SYNO.API.Auth"}, {"ms", 1500}}}));
  auto earlier =
      std::async(std::launch::async, [&] { return call(session, "login", login_args(url, "alice", "alice-pass", 7)); });
  // Polls for up to 200 × 25 ms = 5 s until ticket 7's Auth request has reached the NAS, so ticket
  // 8 surely starts after it.
  for (int i = 0; i < 200 && nas->requests({{"api", "SYNO.API.Auth"}}).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  const auto later = call(session, "login", login_args(url, "bob", "bob-pass", 8));
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(earlier.get().error(), "Superseded by a newer sign-in");
  std::string owner;
  // The NAS's session list shows that the installed session id belongs to bob.
  for (const Json& s : nas->control("sessions"))
    if (s.value("sid", "") == session.connection()->session_id) owner = s.value("user", "");
  EXPECT_EQ(owner, "bob");
}

// An empty password uses the saved one only when the account is in the saved account list.
TEST_F(NasLogin, SavedPasswordOnlyForAccountsInTheList) {
  if (!keychain_reachable()) GTEST_SKIP() << "needs a keychain (run under scripts/headless)";
  ASSERT_TRUE(login("alice", "alice-pass"));
  // With an empty list, alice's saved password from the line above is no longer offered.
  ASSERT_TRUE(call(session, "accounts_save", {{"list", Json::array()}}));
  EXPECT_EQ(login("alice", "").error(), "Enter your password");
  // Another spelling of the same account counts.
  std::string shouted = url;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(call(session, "accounts_save",
                   {{"list", Json::array({{{"url", "local"}, {"user", "This device"}, {"local", true}},
                                          {{"url", shouted + "//"}, {"user", " alice "}}})}}));
  nas->control("clearRequests");
  ASSERT_TRUE(login("alice", ""));
  // The saved password was what got sent.
  EXPECT_EQ(kit::field_map(auth_fields())["passwd"], "alice-pass");
  // bob is not in the list, so no saved password is tried.
  EXPECT_EQ(login("bob", "").error(), "Enter your password");
  (void)call(session, "accounts_save", {{"list", Json::array()}});
}

TEST_F(NasLogin, ATypedPasswordWinsAndIsSaved) {
  if (!keychain_reachable()) GTEST_SKIP() << "needs a keychain (run under scripts/headless)";
  ASSERT_TRUE(login("alice", "alice-pass"));
  // The NAS now has a new password, so the old saved one would fail.
  nas->control("setPassword", {"alice", "fresh-pass"});
  nas->control("clearRequests");
  ASSERT_TRUE(login("alice", "fresh-pass"));
  EXPECT_EQ(kit::field_map(auth_fields())["passwd"], "fresh-pass");
  const auto saved = keychain_get(kKeychainService, account_key(url, "alice"));
  ASSERT_TRUE(saved);
  // The typed password replaced the saved one.
  EXPECT_EQ(Json::parse(*saved)["pass"], "fresh-pass");
}

TEST_F(NasLogin, OneTimeCodeThenDeviceToken) {
  if (!keychain_reachable()) GTEST_SKIP() << "needs a keychain (run under scripts/headless)";
  // DSM 7 answers the device token as `device_id`, older Auth versions as `did`.
  for (const int auth : {7, 6}) {
    SCOPED_TRACE("Auth v" + std::to_string(auth));
    nas->control("reset");
    (void)keychain_delete(kKeychainService, account_key(url, "alice"));
    nas->control("setApi", {"SYNO.API.Auth", {{"path", "auth.cgi"}, {"minVersion", 1}, {"maxVersion", auth}}});
    nas->control("requireOtp", {"alice", {"123456"}});
    // Without a code the reply is OTP_REQUIRED; a wrong code gives OTP_WRONG.
    EXPECT_EQ(login("alice", "alice-pass").error(), "OTP_REQUIRED");
    EXPECT_EQ(login("alice", "alice-pass", "654321").error(), "OTP_WRONG");
    // Surrounding whitespace is trimmed, so " 123456\n" goes out as 123456.
    ASSERT_TRUE(login("alice", "alice-pass", " 123456\n"));
    const Json with_code = auth_fields();
    EXPECT_EQ(with_code["version"], std::to_string(auth));
    // A sign-in with a code asks for a device token with enable_device_token.
    EXPECT_EQ(kit::field_names(with_code),
              (std::vector<std::string>{"api", "version", "method", "account", "passwd", "session", "format",
                                        "enable_syno_token", "device_name", "otp_code", "enable_device_token"}));
    const Json fields = kit::field_map(with_code);
    EXPECT_EQ(fields["otp_code"], "123456");
    EXPECT_EQ(fields["enable_device_token"], "yes");
    EXPECT_EQ(fields["session"], "NoteStation");
    EXPECT_EQ(fields["device_name"], "Quillberry");

    const auto saved = keychain_get(kKeychainService, account_key(url, "alice"));
    ASSERT_TRUE(saved);
    // In both versions the token is saved under "device_id".
    const std::string token = Json::parse(*saved).value("device_id", "");
    EXPECT_FALSE(token.empty());
    // The next sign-in, without a code, sends the saved token and no otp_code.
    ASSERT_TRUE(login("alice", "alice-pass")) << "the token skips the code";
    EXPECT_EQ(kit::field_map(auth_fields())["device_id"], token);
    EXPECT_FALSE(kit::field_map(auth_fields()).contains("otp_code"));
  }
}

// Each DSM refusal becomes a specific sentence, and no refused sign-in installs a connection.
TEST_F(NasLogin, RefusalsBecomeSentencesTheUserCanActOn) {
  struct Case {
    Json props;
    const char* pass;
    const char* expected;
  };
  const Case cases[] = {
      {Json::object(), "wrong", "Wrong username or password"},
      {{{"disabled", true}}, "carol-pass", "This account is disabled on the NAS"},
      {{{"denied", true}}, "carol-pass", "This account is not allowed to sign in from here"},
      {{{"enforce2fa", true}},
       "carol-pass",
       "This NAS requires two-step verification. Set it up in DSM first, then sign in here"},
      {{{"passwordExpired", 410}}, "carol-pass", "The password has expired. Change it in DSM, then sign in here"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a fresh user (carol1, carol2, …), so one case's properties never carry into
    // the next.
    const std::string user = "carol" + std::to_string(++n);
    Json props = c.props;
    // Every user has this password, so a refusal comes only from its properties or, in the first
    // case, from the wrong password.
    props["password"] = "carol-pass";
    nas->control("setUser", {user, props});
    EXPECT_EQ(login(user, c.pass).error(), c.expected) << c.props;
  }
  nas->control("blockLogins", {true});
  EXPECT_EQ(login("alice", "alice-pass").error(), "The NAS has blocked this address after too many failed sign-ins");
  // No case installed a connection.
  EXPECT_EQ(session.connection(), nullptr) << "no refused sign-in installs a connection";
}

// Missing APIs are named, a missing Note Station stops before Auth, an undecodable table reports
// the decode error, and unknown codes pass through as numbers.
TEST_F(NasLogin, MissingApisAndBrokenTables) {
  nas->control("setApi", {"SYNO.API.Auth", nullptr});
  EXPECT_EQ(login("alice", "alice-pass").error(), "SYNO.API.Auth is not available on this NAS");
  nas->control("reset");
  nas->control("setApi", {"SYNO.NoteStation.Note", nullptr});
  nas->control("clearRequests");
  EXPECT_EQ(login("alice", "alice-pass").error(), "Note Station is not installed on this NAS");
  // The API table is checked before the password is sent.
  EXPECT_EQ(nas->requests({{"api", "SYNO.API.Auth"}}).size(), 0u);
  nas->control("reset");
  nas->control("fault", Json::array({{{"kind", "garbage"}, {"api", "SYNO.API.Info"}}}));
  const auto garbage = login("alice", "alice-pass");
  EXPECT_TRUE(garbage.error().starts_with("Could not reach the NAS: error decoding response body: "))
      << garbage.error();
  nas->control("fault", Json::array({{{"kind", "error"}, {"api", "SYNO.API.Auth"}, {"code", 119}}}));
  EXPECT_EQ(login("alice", "alice-pass").error(), "DSM error 119") << "other codes pass unchanged";
}

// Without a port the typed address tries 5000 and then 80; a given port is the only candidate.
TEST_F(NasLogin, CandidatesInOrderFallingThroughToTheNextOne) {
  const std::string port = url.substr(url.rfind(':') + 1);
  // Port 5000 is pointed here to force a fall-through to port 80.
  const std::string refused = std::to_string(closed_port());
  struct Case {
    std::string typed;
    std::vector<std::string> connect_to;
    const char* base;
  };
  const Case cases[] = {
      {"http://nas.test",
       {"nas.test:5000:127.0.0.1:" + port, "nas.test:80:127.0.0.1:" + port},
       "http://nas.test:5000/webapi"},
      {"http://nas.test/",
       {"nas.test:5000:127.0.0.1:" + refused, "nas.test:80:127.0.0.1:" + port},
       "http://nas.test/webapi"},
      {"http://nas.test:81/notes", {"nas.test:81:127.0.0.1:" + port}, "http://nas.test:81/webapi"},
  };
  for (const Case& c : cases) {
    NasNetwork network;
    network.connect_to = c.connect_to;
    Session s;
    // login_through takes the network settings directly; otp is empty, insecure is false, and the
    // ticket is 1.
    const auto result = login_through(network, s, c.typed, "alice", "alice-pass", "", false, 1);
    ASSERT_TRUE(result) << c.typed << ": " << result.error();
    EXPECT_EQ(s.connection()->base, c.base) << c.typed;
  }
  // A given port is the only candidate.
  const std::string dead = "http://127.0.0.1:" + refused;
  const auto r = call(session, "login", login_args(dead, "alice", "alice-pass", ++ticket));
  ASSERT_FALSE(r);
  // Only the given address was tried: the error names it with /webapi/query.cgi.
  EXPECT_TRUE(r.error().starts_with("Could not reach the NAS: error sending request for url (" + dead +
                                    "/webapi/query.cgi): connection"))
      << r.error();
}

// The NAS serves HTTPS with a self-signed certificate, which is accepted only when insecure is
// true.
TEST(NasLoginTls, ASelfSignedCertificateOnlyWithInsecure) {
  const auto nas = StandIn::nas({"--https", "--seed", "demo"});
  REQUIRE_STAND_IN(nas);
  Session session;
  const auto refused = call(session, "login", login_args(nas->url(), "alice", "alice-pass", 1, "", false));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Could not reach the NAS: ")) << refused.error();
  EXPECT_NE(refused.error().find("self-signed certificate"), std::string::npos) << refused.error();
  EXPECT_EQ(session.connection(), nullptr);
  const auto accepted = call(session, "login", login_args(nas->url(), "alice", "alice-pass", 2, "", true));
  EXPECT_TRUE(accepted) << accepted.error();
  // The accepted connection works for an ordinary API call.
  EXPECT_TRUE(call(session, "api",
                   {{"api", "SYNO.NoteStation.Notebook"},
                    {"version", 2},
                    {"method", "list"},
                    {"params", Json::object()},
                    {"post", true}}));
}

// Keychain behaviour runs in host-call processes against a private keyring that the test
// can lock, so the rest of the suite's keychain is never disturbed.
TEST(NasLoginKeychain, ALockedKeychainGivesTheWarningAndTheSignInStands) {
  const auto nas = plain_nas();
  REQUIRE_STAND_IN(nas);
  auto k = kit::PrivateKeyring::start();
  if (!k) GTEST_SKIP() << "needs dbus-daemon, gnome-keyring-daemon, gdbus and secret-tool";
  // Locked, the keyring cannot store the login.
  ASSERT_TRUE(k->lock());
  // Two newline-separated commands go to one host-call process, which writes one reply line for
  // each.
  const std::string input =
      to_json_text({{"cmd", "login"}, {"args", login_args(nas->url(), "alice", "alice-pass", 1)}}) + "\n" +
      to_json_text({{"cmd", "api"},
                    {"args",
                     {{"api", "SYNO.NoteStation.Notebook"},
                      {"version", 2},
                      {"method", "list"},
                      {"params", Json::object()},
                      {"post", true}}}}) +
      "\n";
  const auto run = k->run({kit::host_call_path().string()}, input);
  std::istringstream lines(run.out);
  std::string login_reply, api_reply;
  std::getline(lines, login_reply);
  std::getline(lines, api_reply);
  // Success is the "ok" key; here it holds the warning string.
  const Json warning = Json::parse(login_reply)["ok"];
  ASSERT_TRUE(warning.is_string()) << login_reply;
  EXPECT_TRUE(warning.get<std::string>().starts_with("Signed in, but the login could not be saved to the keychain ("));
  EXPECT_TRUE(warning.get<std::string>().ends_with("). You will need to sign in again next time.")) << warning;
  // The API call after it succeeded, so the connection was installed despite the failed save.
  EXPECT_TRUE(Json::parse(api_reply).contains("ok")) << "the connection is installed: " << api_reply;

  // The three diagnostic lines, and never the password.
  EXPECT_NE(run.err.find("login: typed_pass=true code=false saved_pass=false saved_device=false\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("login: Auth v7 -> ok\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("login: keychain save -> "), std::string::npos) << run.err;
  // The password appears nowhere in stderr.
  EXPECT_EQ(run.err.find("alice-pass"), std::string::npos);
}

// An entry under the older service name is used when ours is missing, and is copied into ours.
TEST(NasLoginKeychain, EarlierVersionsCredentialsAreReadWhenOursCannotBe) {
  const auto nas = plain_nas();
  REQUIRE_STAND_IN(nas);
  auto k = kit::PrivateKeyring::start();
  if (!k) GTEST_SKIP() << "needs dbus-daemon, gnome-keyring-daemon, gdbus and secret-tool";
  const std::string typed = nas->url() + "/";
  // An empty password in the silent sign-in forces the stored credential to be looked up.
  const Json accounts = {{"cmd", "accounts_save"}, {"args", {{"list", {{{"url", typed}, {"user", "alice"}}}}}}};
  const Json silent = {{"cmd", "login"}, {"args", login_args(typed, "alice", "", 1)}};
  // The earlier version named the entry with the address as typed, "/" and all.
  k->store("Penwick", "alice@" + typed, R"({"pass":"alice-pass","device_id":""})");
  // Both commands answer ok with null, so the old password signed in.
  EXPECT_EQ(k->host_call({accounts, silent}), std::vector<Json>({{{"ok", nullptr}}, {{"ok", nullptr}}}));
  // The credential now exists under our service name, with the same JSON.
  const auto saved = k->lookup("Quillberry", account_key(typed, "alice"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(Json::parse(*saved), Json::parse(R"({"pass":"alice-pass","device_id":""})"));
  // A readable entry of ours that is not a credential is not passed over for the old one.
  k->store("Quillberry", account_key(typed, "alice"), "not json");
  // Our entry is readable but is not JSON, so the sign-in stops there and asks for a password
  // instead of falling back to the old entry.
  EXPECT_EQ(k->host_call({silent})[0], Json({{"error", "Enter your password"}}));
}

}  // namespace
