// Signing in by QuickConnect ID through the stand-in's lookup server and relay, which have
// a certificate authority of their own that only these tests trust.
#include <gtest/gtest.h>

#include "kit.hpp"
#include "nas/login.hpp"
#include "nas/nas_connection.hpp"

using kit::call;
using kit::StandIn;

namespace {

class NasQuickConnect : public testing::Test {
 protected:
  static void SetUpTestSuite() { qc = StandIn::quickconnect({"--id", "mynas", "--seed", "demo"}).release(); }
  static void TearDownTestSuite() {
    delete qc;
    qc = nullptr;
  }

  void SetUp() override {
    REQUIRE_STAND_IN(qc);
    relay = qc->info()["relay"];
    qc->control("clearFaults");
    qc->control("clearRequests");
    qc->control_at(relay["control"], "reset");
    network.quickconnect = {qc->info()["domain"], qc->info()["lookupHost"]};
    network.ca_file = qc->trust();
  }

  Result<Json> sign_in(const std::string& typed, bool insecure = false) {
    return login_through(network, session, typed, "alice", "alice-pass", "", insecure, ++ticket);
  }

  Json relay_requests(const Json& filter = Json::object()) const {
    return qc->control_at(relay["control"], "requests", Json::array({filter}));
  }

  static StandIn* qc;
  Json relay;
  NasNetwork network;
  Session session;
  std::uint64_t ticket = 0;
};

StandIn* NasQuickConnect::qc = nullptr;

TEST_F(NasQuickConnect, SignsInThroughTheRelayWithItsOriginOnEveryRequest) {
  const std::string domain = qc->info()["domain"];
  const std::string relay_url = relay["url"];
  for (const std::string& typed :
       std::vector<std::string>{"mynas", " mynas.eu1." + domain + "/ ", "https://" + domain + "/mynas"}) {
    qc->control("clearRequests");
    qc->control_at(relay["control"], "clearRequests");
    // `insecure` never turns certificate checks off for a QuickConnect ID.
    const auto result = sign_in(typed, /*insecure=*/true);
    ASSERT_TRUE(result) << typed << ": " << result.error();
    EXPECT_EQ(session.connection()->origin.value_or(""), relay_url);
    EXPECT_EQ(session.connection()->base, relay_url + "/webapi");

    const Json lookups = qc->control("requests");
    ASSERT_EQ(lookups.size(), 2u) << lookups;
    EXPECT_EQ(lookups[0]["command"], "get_server_info");
    EXPECT_EQ(lookups[0]["host"], qc->info()["lookupHost"]);
    EXPECT_EQ(lookups[1]["command"], "request_tunnel");
    EXPECT_EQ(lookups[1]["host"], qc->info()["controlHost"]);
    const Json asked = lookups[1]["json"];
    EXPECT_EQ(asked, Json::parse(R"([{"version":1,"command":"request_tunnel","id":"mainapp_https","serverID":"mynas",)"
                                 R"("stop_when_error":false,"stop_when_success":true,"is_gofile":false,"path":""}])"));
    EXPECT_EQ(lookups[0]["json"][0]["stop_when_success"], false);
  }

  ASSERT_TRUE(call(session, "api",
                   {{"api", "SYNO.NoteStation.Notebook"},
                    {"version", 2},
                    {"method", "list"},
                    {"params", Json::object()},
                    {"post", true}}));
  const Json sent = relay_requests();
  // The reachability check, the API table, the sign-in and the page's call.
  ASSERT_EQ(sent.size(), 4u) << sent;
  EXPECT_EQ(sent[0]["path"], "/webman/pingpong.cgi");
  for (const Json& r : sent) {
    EXPECT_EQ(r["headers"].value("origin", ""), relay_url) << r["path"];
    EXPECT_EQ(r["headers"].value("referer", ""), relay_url) << r["path"];
  }
}

TEST_F(NasQuickConnect, TheRelaysCertificateIsCheckedEvenForAnInsecureAccount) {
  network.ca_file.reset();
  const auto result = sign_in("mynas", /*insecure=*/true);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("certificate"), std::string::npos) << result.error();
  EXPECT_EQ(session.connection(), nullptr);
}

TEST_F(NasQuickConnect, LookupAnswersThatGiveNoRelay) {
  struct Case {
    Json fault;
    const char* expected;  // exact, or the beginning when it ends in "…"
  };
  const Case cases[] = {
      {{{"kind", "errno"}, {"command", "get_server_info"}, {"errno", 4}},
       R"(QuickConnect ID "mynas" was not found (4))"},
      {{{"kind", "errno"}, {"command", "request_tunnel"}, {"errno", 9}},
       R"(QuickConnect ID "mynas" was not found (9))"},
      {{{"kind", "object"}, {"command", "get_server_info"}}, R"(QuickConnect ID "mynas" was not found (null))"},
      {{{"kind", "noErrno"}, {"command", "request_tunnel"}}, R"(QuickConnect ID "mynas" was not found (null))"},
      {{{"kind", "noControlHost"}, {"command", "get_server_info"}}, "QuickConnect gave no control host"},
      {{{"kind", "noServer"}, {"command", "request_tunnel"}}, "QuickConnect gave no relay"},
      {{{"kind", "noRegion"}, {"command", "request_tunnel"}}, "QuickConnect gave no relay"},
      {{{"kind", "garbage"}, {"command", "get_server_info"}}, "error decoding response body: …"},
      {{{"kind", "html500"}, {"command", "request_tunnel"}}, "error decoding response body: …"},
  };
  for (const Case& c : cases) {
    qc->control("clearFaults");
    qc->control("fault", Json::array({c.fault}));
    const auto result = sign_in("mynas");
    ASSERT_FALSE(result) << c.fault;
    const std::string want = c.expected;
    if (want.ends_with("…")) {
      EXPECT_TRUE(result.error().starts_with(want.substr(0, want.size() - 3))) << c.fault << " -> " << result.error();
    } else {
      EXPECT_EQ(result.error(), want) << c.fault;
    }
  }
  EXPECT_EQ(sign_in("nosuchnas").error(), R"(QuickConnect ID "nosuchnas" was not found (4))");
  EXPECT_EQ(session.connection(), nullptr);
}

TEST_F(NasQuickConnect, ARelayAnsweringItsCheckWith404IsStillUsed) {
  qc->control_at(relay["control"], "fault",
                 Json::array({{{"path", "/webman/pingpong.cgi"}, {"kind", "raw"}, {"status", 404}}}));
  const auto result = sign_in("mynas");
  EXPECT_TRUE(result) << result.error();
  EXPECT_EQ(relay_requests({{"api", "SYNO.API.Info"}}).size(), 1u);
}

}  // namespace
