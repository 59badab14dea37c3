// The NAS layer's pure pieces: what goes on the wire (form fields, multipart layout) and
// how replies and failures are read back (envelope, decoding, transport texts).
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "nas/api.hpp"
#include "nas/form.hpp"
#include "nas/multipart.hpp"
#include "nas/transport_error.hpp"
#include "nas/web_api.hpp"

TEST(NasForm, EncodesTheStandardWay) {
  EXPECT_EQ(form_encode({{"a", "\"x\""}, {"b", "1"}}), "a=%22x%22&b=1");
  EXPECT_EQ(form_escape("a b+c&d=e/é*-._~"), "a+b%2Bc%26d%3De%2F%C3%A9*-._%7E");
  EXPECT_EQ(form_encode({}), "");
}

TEST(NasForm, ParamsAreSortedByBytesAndSentAsJson) {
  const Json params = Json::parse(R"({"b":1,"a":"x","Z":true,"é":null,"o":{"k":[1,"2"]}})");
  const FormFields expected = {{"Z", "true"}, {"a", "\"x\""}, {"b", "1"}, {"o", R"({"k":[1,"2"]})"}, {"é", "null"}};
  EXPECT_EQ(json_params(params), expected);
  EXPECT_TRUE(json_params(Json::object()).empty());
}

TEST(NasApi, OnlyNoteStationNamesPass) {
  for (const char* name : {"SYNO.NoteStation", "SYNO.NoteStation.", "SYNO.API.Auth", "syno.notestation.Note",
                           "SYNO.NoteStationX.Note", ""})
    EXPECT_FALSE(is_note_station_api(name)) << name;
  EXPECT_TRUE(is_note_station_api("SYNO.NoteStation.Note"));
  EXPECT_TRUE(is_note_station_api("SYNO.NoteStation.N"));
}

TEST(NasApi, FieldsEndWithTheSessionIdOnlyWhenThereIsOne) {
  NasConnection connection;
  WebApiRequest request;
  request.api = "SYNO.NoteStation.Note";
  request.version = 3;
  request.method = "get";
  request.params = {{"a", "\"x\""}};
  EXPECT_EQ(form_encode(web_api_fields(connection, request)),
            "api=SYNO.NoteStation.Note&version=3&method=get&a=%22x%22");
  connection.session_id = "S1d";
  EXPECT_EQ(form_encode(web_api_fields(connection, request)),
            "api=SYNO.NoteStation.Note&version=3&method=get&a=%22x%22&_sid=S1d");
}

TEST(NasApi, RelayHeadersOnlyOnRelayedConnections) {
  NasConnection direct;
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(web_api_headers(direct), (Headers{{"X-SYNO-TOKEN", ""}}));
  NasConnection relayed;
  relayed.origin = "https://mynas.eu.example";
  relayed.token = "tok";
  EXPECT_EQ(web_api_headers(relayed), (Headers{{"Origin", "https://mynas.eu.example"},
                                               {"Referer", "https://mynas.eu.example"},
                                               {"X-SYNO-TOKEN", "tok"}}));
}

TEST(NasEnvelope, ReadsSuccessAndErrors) {
  struct Case {
    const char* reply;
    const char* data;   // expected data as JSON text, or null
    const char* error;  // expected error, or null
  };
  const Case cases[] = {
      {R"({"success":true,"data":{"x":1}})", R"({"x":1})", nullptr},
      {R"({"success":true})", "null", nullptr},
      {R"({"success":false})", nullptr, "DSM error null"},
      {R"({"success":false,"error":{"code":119}})", nullptr, "DSM error 119"},
      {R"({"success":false,"error":{}})", nullptr, "DSM error null"},
      {R"({"success":"true","data":1})", nullptr, "DSM error null"},
      {R"({"success":1,"error":{"code":105}})", nullptr, "DSM error 105"},
      {R"([1,2])", nullptr, "DSM error null"},
      {R"({"success":false,"error":{"code":"x"}})", nullptr, "DSM error \"x\""},
  };
  for (const Case& c : cases) {
    const auto result = read_envelope(Json::parse(c.reply));
    if (c.error) {
      ASSERT_FALSE(result) << c.reply;
      EXPECT_EQ(result.error(), c.error);
    } else {
      ASSERT_TRUE(result) << c.reply;
      EXPECT_EQ(to_json_text(*result), c.data);
    }
  }
}

TEST(NasEnvelope, BodiesThatAreNotJsonGiveTheDecodingText) {
  for (const char* body :
       {"", "<html><body>500 Internal Server Error</body></html>", "{\"success\":true", "\xff\xfe"}) {
    const auto result = parse_reply_json(body);
    ASSERT_FALSE(result) << body;
    EXPECT_TRUE(result.error().starts_with("error decoding response body: ")) << result.error();
    EXPECT_EQ(result.error().find("json.exception"), std::string::npos) << result.error();
  }
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(parse_reply_json(deep).error(), "error decoding response body: nested too deeply");
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(parse_reply_json("\"" + std::string(1000, '[') + "\""));
}

TEST(NasEnvelope, OneBrokenTitleDoesNotCostTheWholeList) {
  // A title cut inside an emoji, and one with a byte that is no UTF-8, among good ones.
  const std::string body = std::string(R"({"success":true,"data":{"notes":[{"title":"ok"},)") +
                           R"({"title":"cut \ud83d"},{"title":"caf)" + "\xe9" + R"("},{"title":"\ud83d\ude00"}]}})";
  const auto reply = parse_reply_json(body);
  ASSERT_TRUE(reply) << reply.error();
  const auto data = read_envelope(*reply);
  ASSERT_TRUE(data) << data.error();
  std::vector<std::string> titles;
  for (const Json& note : (*data)["notes"]) titles.push_back(note["title"].get<std::string>());
  EXPECT_EQ(titles, (std::vector<std::string>{"ok", "cut \xEF\xBF\xBD", "caf\xEF\xBF\xBD", "\xF0\x9F\x98\x80"}));
}

TEST(NasTransport, TextsCarryThePagesWordsAndTheirCauses) {
  struct Case {
    CURLcode code;
    const char* detail;
    int os_errno;
    bool got_reply;
    std::vector<const char*> words;
  };
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST,
       "Could not resolve host: nas.invalid",
       0,
       false,
       {"error sending request", "dns error", "Could not resolve host: nas.invalid"}},
      {CURLE_COULDNT_CONNECT,
       "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
       111,
       false,
       {"error sending request", "connection", "Connection refused"}},
      {CURLE_OPERATION_TIMEDOUT,
       "Operation timed out after 30001 milliseconds with 0 bytes received",
       0,
       false,
       {"error sending request", "timed out"}},
      {CURLE_PEER_FAILED_VERIFICATION,
       "SSL certificate problem: self-signed certificate",
       0,
       false,
       {"error sending request", "certificate", "self-signed"}},
      {CURLE_RECV_ERROR,
       "Recv failure: Connection reset by peer",
       104,
       true,
       {"error sending request", "reply broke off", "connection"}},
      {CURLE_PARTIAL_FILE,
       "transfer closed with 10 bytes remaining to read",
       0,
       true,
       {"error sending request", "connection closed"}},
      {CURLE_GOT_NOTHING, "Empty reply from server", 0, false, {"error sending request", "connection closed"}},
      {CURLE_SSL_CONNECT_ERROR, "", 0, false, {"error sending request", "connection"}},
  };
  for (const Case& c : cases) {
    const std::string text = transport_error_text(c.code, "https://u:secret@nas:5001/webapi/entry.cgi?_sid=SID",
                                                  c.detail, c.os_errno, c.got_reply);
    for (const char* word : c.words) EXPECT_NE(text.find(word), std::string::npos) << text << " lacks " << word;
    EXPECT_EQ(text.find("SID"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_NE(text.find("https://nas:5001/webapi/entry.cgi"), std::string::npos) << text;
  }
}

TEST(NasMultipart, LaysOutFieldsAndFilesInOrder) {
  const std::string file("\x00\x01\r\n", 4);
  const std::vector<MultipartPart> parts = {
      {"api", std::nullopt, "SYNO.NoteStation.Note"},
      {"file0", "a \"b\"\r\nc.jpg", file},
      {"empty", std::nullopt, ""},
      {"attachment", std::nullopt, "[]"},
  };
  const std::string expected =
      "--XyZ\r\nContent-Disposition: form-data; name=\"api\"\r\n\r\nSYNO.NoteStation.Note\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file0\"; filename=\"a %22b%22%0D%0Ac.jpg\"\r\n\r\n" +
      file +
      "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n"
      "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"attachment\"\r\n\r\n[]\r\n--XyZ--\r\n";
  const MultipartBody body(parts, "XyZ");
  EXPECT_EQ(body.joined(), expected);
  EXPECT_EQ(body.size(), expected.size());
  EXPECT_EQ(file.data(), body.pieces()[3].data()) << "file data is sent from where it lies, not copied";
  EXPECT_EQ(MultipartBody({}, "XyZ").joined(), "--XyZ--\r\n");
  EXPECT_NE(multipart_boundary(), multipart_boundary());
}
