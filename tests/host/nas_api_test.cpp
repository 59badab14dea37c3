// The Web API relay against the NAS stand-in, over plain HTTP and over HTTPS: what goes on
// the wire, and what every kind of broken reply turns into.
#include <gtest/gtest.h>

#include <future>

#include "kit.hpp"
#include "nas/login.hpp"
#include "nas/nas_connection.hpp"
#include "nas/web_api.hpp"

using kit::call;
using kit::StandIn;

namespace {

std::unique_ptr<StandIn>& stand_in(bool https) {
  static std::unique_ptr<StandIn> plain, secure;
  auto& slot = https ? secure : plain;
  if (!slot)
    slot = StandIn::nas(https ? std::vector<std::string>{"--https", "--seed", "demo"}
                              : std::vector<std::string>{"--seed", "demo"});
  return slot;
}

// Builds the object the "api" command takes; by default it is a POST of version 1 with method
// "list".
Json api_args(const std::string& api, const Json& params, bool post = true, std::uint64_t version = 1,
              const std::string& method = "list") {
  return {{"api", api}, {"version", version}, {"method", method}, {"params", params}, {"post", post}};
}

class NasApi : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    nas = stand_in(GetParam()).get();
    if (nas == nullptr) GTEST_SKIP() << "needs node and tests/fakenas";
    nas->control("reset");
    const auto signed_in = sign_in(session);
    ASSERT_TRUE(signed_in) << signed_in.error();
    nas->control("clearRequests");
  }

  // HTTPS trusts the stand-in's own certificate, as a NAS with a proper one would be.
  Result<Json> sign_in(Session& s, const std::string& user = "alice", const std::string& pass = "alice-pass") {
    NasNetwork network;
    network.ca_file = nas->trust();
    return login_through(network, s, nas->url(), user, pass, "", false, s.latest_ticket() + 1);
  }

  Json last_request() const {
    const Json recorded = nas->requests({{"last", 1}});
    return recorded.is_array() && !recorded.empty() ? recorded[0] : Json();
  }

  StandIn* nas = nullptr;
  Session session;
};

// The cases show the field order: api, version and method, then the params sorted by name, then
// _sid last. Each param value is sent as compact JSON text, so x becomes "\"x\"", null stays null
// and an object becomes {"k":[1,true]}. GET and POST carry the same fields.
TEST_P(NasApi, SendsSortedJsonFieldsThenTheSessionId) {
  struct Case {
    Json params;
    bool post;
    std::vector<std::string> names;
    Json values;
  };
  const Case cases[] = {
      {{{"b", 1}, {"a", "x"}}, true, {"api", "version", "method", "a", "b", "_sid"}, {{"a", "\"x\""}, {"b", "1"}}},
      {{{"b", 1}, {"a", "x"}}, false, {"api", "version", "method", "a", "b", "_sid"}, {{"a", "\"x\""}, {"b", "1"}}},
      {Json::object(), true, {"api", "version", "method", "_sid"}, Json::object()},
      {{{"o", {{"k", {1, true}}}}, {"n", nullptr}, {"s", "a b&c"}},
       true,
       {"api", "version", "method", "n", "o", "s", "_sid"},
       {{"n", "null"}, {"o", R"({"k":[1,true]})"}, {"s", "\"a b&c\""}}},
  };
  // Read once, since no case below signs in again.
  const std::string sid = session.connection()->session_id;
  for (const Case& c : cases) {
    ASSERT_TRUE(call(session, "api", api_args("SYNO.NoteStation.Notebook", c.params, c.post, 2)));
    const Json sent = last_request();
    EXPECT_EQ(sent["method"], c.post ? "POST" : "GET");
    EXPECT_EQ(kit::field_names(sent), c.names) << c.params;
    const Json fields = kit::field_map(sent);
    EXPECT_EQ(fields["api"], "SYNO.NoteStation.Notebook");
    EXPECT_EQ(fields["version"], "2");
    EXPECT_EQ(fields["_sid"], sid);
    for (const auto& [name, value] : c.values.items()) EXPECT_EQ(fields[name], value) << name;
    // The content type is only checked for POST.
    if (c.post) {
      EXPECT_EQ(sent["contentType"], "application/x-www-form-urlencoded");
    }
  }
  // The standard form encoding, exactly.
  ASSERT_TRUE(call(session, "api", api_args("SYNO.NoteStation.Notebook", {{"b", 1}, {"a", "x y"}}, true, 2)));
  // Worked example: a = "x y" is first JSON text "\"x y\"", and form encoding then turns the
  // quotes into %22 and the space into +, giving %22x+y%22.
  EXPECT_EQ(last_request()["body"], "api=SYNO.NoteStation.Notebook&version=2&method=list&a=%22x+y%22&b=1&_sid=" + sid);
}

TEST_P(NasApi, DirectConnectionsSendTokenAndCookieButNoRelayHeadersOrAgent) {
  ASSERT_TRUE(call(session, "api", api_args("SYNO.NoteStation.Notebook", Json::object(), true, 2)));
  const Json headers = last_request()["headers"];
  EXPECT_EQ(headers.value("x-syno-token", "<none>"), session.connection()->token);
  EXPECT_FALSE(headers.contains("origin"));
  EXPECT_FALSE(headers.contains("referer"));
  EXPECT_FALSE(headers.contains("user-agent"));
  EXPECT_NE(headers.value("cookie", "").find("id="), std::string::npos) << "the sign-in's cookie comes back";
}

TEST_P(NasApi, PassesDataThroughAndReadsEveryBrokenReply) {
  // A normal get first shows that reply data passes through unchanged, before any faults are
  // queued.
  ASSERT_EQ(call(session, "api", api_args("SYNO.NoteStation.Note", {{"object_id", "n_pasta"}}, true, 3, "get"))
                ->value("title", ""),
            "Pasta night");
  struct Case {
    Json fault;
    const char* expected;  // exact text, or the beginning of it when it ends in "…"
  };
  const Case cases[] = {
      {{{"kind", "noData"}}, "null"},
      {{{"kind", "noCode"}}, "DSM error null"},
      {{{"kind", "successString"}}, "DSM error null"},
      {{{"kind", "error"}, {"code", 119}}, "DSM error 119"},
      {{{"kind", "json"}, {"body", {{"success", false}, {"error", {{"code", 1064}}}}}, {"status", 500}},
       "DSM error 1064"},
      {{{"kind", "garbage"}}, "error decoding response body: …"},
      {{{"kind", "html500"}}, "error decoding response body: …"},
  };
  // Each fault is queued just before one call. A success is compared as its JSON text, so noData
  // yields "null", and a failure is compared by its error text. Replies without a usable code end
  // as "DSM error null".
  for (const Case& c : cases) {
    nas->control("fault", Json::array({c.fault}));
    const auto result = call(session, "api", api_args("SYNO.NoteStation.Notebook", Json::object(), true, 2));
    const std::string got = result ? to_json_text(*result) : result.error();
    const std::string want = c.expected;
    // "…" is three bytes in UTF-8, which is why three bytes are cut off to get the prefix.
    if (want.ends_with("…")) {
      EXPECT_TRUE(got.starts_with(want.substr(0, want.size() - 3))) << c.fault << " -> " << got;
    } else {
      EXPECT_EQ(got, want) << c.fault;
    }
  }
}

// Connection resets are tried over plain HTTP only: the stand-in cannot reset a TLS socket.
using NasApiPlain = NasApi;
// The error must name the connection and must never contain the session id, whether the reset
// comes before the reply or during its body.
TEST_P(NasApiPlain, ResetConnectionsNameTheConnection) {
  struct Case {
    const char* at;
    const char* begins;
  };
  // Twice: curl sends a request again by itself once when a reused connection dies before
  // any reply, and that is fine, since the NAS never saw the first one.
  for (const Case c :
       {Case{"start", "error sending request for url ("}, Case{"body", "error sending request for url ("}}) {
    nas->control("fault", Json::array({{{"kind", "reset"}, {"at", c.at}, {"times", 2}}}));
    const auto reset = call(session, "api", api_args("SYNO.NoteStation.Note", Json::object(), true, 3));
    ASSERT_FALSE(reset) << c.at;
    EXPECT_TRUE(reset.error().starts_with(c.begins)) << reset.error();
    // Searching for "onnection" matches both "Connection" and "connection".
    EXPECT_NE(reset.error().find("onnection"), std::string::npos) << reset.error();
    EXPECT_EQ(reset.error().find(session.connection()->session_id), std::string::npos) << "no session id in texts";
    // Cleared so the next case starts with no fault left over from this one.
    nas->control("clearFaults");
  }
}

TEST_P(NasApi, RefusesOtherApisAndUnknownOnesBeforeSending) {
  for (const char* name : {"SYNO.NoteStation", "SYNO.NoteStation.", "SYNO.API.Auth", "SYNO.Core.System"}) {
    EXPECT_EQ(call(session, "api", api_args(name, Json::object())).error(), "only Note Station APIs are allowed");
  }
  EXPECT_EQ(call(session, "api", api_args("SYNO.NoteStation.Nope", Json::object())).error(),
            "SYNO.NoteStation.Nope is not available on this NAS");
  EXPECT_EQ(nas->requests().size(), 0u);
  // A fresh Session is used because the fixture's own session is already signed in.
  Session fresh;
  EXPECT_EQ(call(fresh, "api", api_args("SYNO.NoteStation.Note", Json::object())).error(), "Not signed in");
}

TEST_P(NasApi, AnApiTableEntryWithoutPathIsNotAvailable) {
  // The entry has versions but no path. A new session signs in after the change so that its API
  // table holds this entry.
  nas->control("setApi", {"SYNO.NoteStation.Tag", {{"minVersion", 1}, {"maxVersion", 1}}});
  Session s;
  ASSERT_TRUE(sign_in(s));
  EXPECT_EQ(call(s, "api", api_args("SYNO.NoteStation.Tag", Json::object())).error(),
            "SYNO.NoteStation.Tag is not available on this NAS");
}

TEST_P(NasApi, NoSessionIdIsSentWhenTheSignInGaveNone) {
  // The NAS does the sign-in but its answer loses `sid`; the cookie still names the session.
  nas->control("fault", Json::array({{{"kind", "json"},
                                      {"api", "SYNO.API.Auth"},
                                      {"process", true},
                                      {"body", {{"success", true}, {"data", Json::object()}}}}}));
  Session s;
  ASSERT_TRUE(sign_in(s));
  // Both the session id and the token come out empty, yet the sign-in still succeeds.
  EXPECT_EQ(s.connection()->session_id, "");
  EXPECT_EQ(s.connection()->token, "");
  // Cleared again because the sign-in above was recorded.
  nas->control("clearRequests");
  (void)call(s, "api", api_args("SYNO.NoteStation.Notebook", Json::object(), true, 2));
  const Json sent = last_request();
  // With no id, _sid is left out entirely, while the token header is still sent, empty.
  EXPECT_EQ(kit::field_names(sent), (std::vector<std::string>{"api", "version", "method"}));
  EXPECT_EQ(sent["headers"].value("x-syno-token", "<none>"), "") << "sent, and empty";
}

TEST_P(NasApi, ATimeLimitEndsAHungRequestWithTimedOut) {
  nas->control("fault", Json::array({{{"kind", "hang"}}}));
  WebApiRequest request;
  request.api = "SYNO.NoteStation.Notebook";
  request.version = 2;
  request.method = "list";
  request.time_limit = std::chrono::seconds(1);
  const auto result = web_api_request(*session.connection(), request);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
  nas->control("clearFaults");
}

// Sixteen calls on separate threads share one session at once. Each must get the note back, and
// every recorded request must still carry the sign-in's cookie.
TEST_P(NasApi, ParallelRequestsShareTheConnection) {
  std::vector<std::future<Result<Json>>> calls;
  for (int i = 0; i < 16; ++i)
    calls.push_back(std::async(std::launch::async, [&] {
      return call(session, "api", api_args("SYNO.NoteStation.Note", {{"object_id", "n_pasta"}}, true, 3, "get"));
    }));
  for (auto& c : calls) {
    const auto r = c.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->value("object_id", ""), "n_pasta");
  }
  for (const Json& sent : nas->requests())
    EXPECT_NE(sent["headers"].value("cookie", "").find("id="), std::string::npos);
}

// The reset test runs over plain HTTP only, under a fixed "http" name. NasApi runs every other
// test over both transports, named after the parameter.
INSTANTIATE_TEST_SUITE_P(Transport, NasApiPlain, testing::Values(false),
                         [](const testing::TestParamInfo<bool>&) { return "http"; });
INSTANTIATE_TEST_SUITE_P(Transport, NasApi, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "https" : "http"; });

}  // namespace
