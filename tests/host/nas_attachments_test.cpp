// Attachments against the NAS stand-in: the multipart save as DSM receives it, downloads
// judged by their media type, previews kept in the encrypted cache, and saving into
// Downloads.
#include <gtest/gtest.h>

#include <fstream>

#include "byte_call.hpp"
#include "kit.hpp"
#include "nas/attachments.hpp"
#include "nas/nas_connection.hpp"
#include "storage/cache.hpp"
#include "storage/keychain.hpp"
#include "storage/paths.hpp"
#include "util/codec.hpp"

using kit::call;
using kit::StandIn;
namespace fs = std::filesystem;

namespace {

class NasAttachments : public testing::Test {
 protected:
  static void SetUpTestSuite() { nas = StandIn::nas({"--seed", "demo"}).release(); }
  static void TearDownTestSuite() {
    delete nas;
    nas = nullptr;
  }

  void SetUp() override {
    REQUIRE_STAND_IN(nas);
    nas->control("reset");
    const auto signed_in = call(session, "login",
                                {{"url", nas->url()},
                                 {"user", "alice"},
                                 {"pass", "alice-pass"},
                                 {"otp", ""},
                                 {"insecure", false},
                                 {"ticket", 1}});
    ASSERT_TRUE(signed_in) << signed_in.error();
    folder = session.connection()->account_folder;
    std::error_code ignored;
    fs::remove_all(folder, ignored);  // no previews left from an earlier run
    nas->control("clearRequests");
  }

  std::string ver(const std::string& note) const { return nas->control("note", {note}).value("ver", ""); }

  Result<Json> attach(const std::string& note, const Json& files, const Json& token = nullptr,
                      const std::string& version = "") {
    return call(
        session, "attach",
        {{"objectId", note}, {"ver", version.empty() ? ver(note) : version}, {"token", token}, {"files", files}});
  }

  Result<Json> download(const std::string& file, bool thumb, bool save = false, const Json& token = nullptr,
                        const std::string& name = "harbor.png", const Json& dir = nullptr) {
    return call(session, "attachment",
                {{"objectId", "n_lisbon"},
                 {"fileId", file},
                 {"name", name},
                 {"save", save},
                 {"token", token},
                 {"thumb", thumb},
                 {"folder", dir}});
  }

  bool can_cache() const {
    const auto probe = keychain_get(kKeychainService, "cache-key");
    return probe || probe.error().no_entry;
  }

  static StandIn* nas;
  Session session;
  fs::path folder;
};

StandIn* NasAttachments::nas = nullptr;

std::string b64(std::string_view bytes) { return base64_encode(bytes); }

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Checks the exact multipart body that a note save with two files puts on the wire, then checks
// that the stored bytes equal the sent bytes.
TEST_F(NasAttachments, UploadsFieldsThenFilesThenTheActionList) {
  // The explicit length of 14 is needed because the literal holds a NUL after the 8-byte header;
  // without it the string would end there and "photo" would never be sent.
  const std::string photo("\x89PNG\r\n\x1a\n\0photo", 14);
  // The second file has no name and no ref, so it should go out with the filename "file" and with
  // no "ref" in its action entry.
  const Json files = {{{"name", "sea \"view\".png"}, {"data", b64(photo)}, {"ref", "r1"}},
                      {{"data", b64("plain text")}}};
  // The version read before the save is the one attach sends, and the one the "ver" part must
  // carry.
  const std::string before = ver("n_pasta");
  const auto saved = attach("n_pasta", files);
  ASSERT_TRUE(saved) << saved.error();
  // value("ver", before) falls back to the old version, so a reply without "ver" fails this check
  // instead of passing it.
  EXPECT_NE(saved->value("ver", before), before) << "the saved note comes back with its new version";

  const Json sent = nas->requests({{"method", "set"}, {"last", 1}})[0];
  // The session id travels only in the query string as _sid, not as a body part.
  EXPECT_EQ(sent["query"], Json::parse(R"([["_sid",")" + session.connection()->session_id + R"("]])"));
  EXPECT_TRUE(sent["contentType"].get<std::string>().starts_with("multipart/form-data; boundary="));
  std::vector<std::string> names;
  for (const Json& part : sent["parts"]) names.push_back(part["name"]);
  // Order: seven plain fields, then one part per file in list order (file0, file1), then the
  // action list last.
  EXPECT_EQ(names, (std::vector<std::string>{"api", "version", "method", "object_id", "ver", "check_conflict",
                                             "commit_msg", "file0", "file1", "attachment"}));
  const Json& parts = sent["parts"];
  // object_id and ver are JSON-encoded, so they carry quotes; api, version and method are raw
  // text.
  const std::pair<int, std::string> texts[] = {
      {0, "SYNO.NoteStation.Note"},  {1, "3"}, {2, "set"}, {3, "\"n_pasta\""}, {4, "\"" + before + "\""}, {5, "true"},
      {6, R"({"device":"desktop"})"}};
  for (const auto& [i, value] : texts) {
    EXPECT_EQ(parts[i]["value"], value) << parts[i]["name"];
    // Plain fields must not be sent as file parts, so none has a filename.
    EXPECT_EQ(parts[i]["filename"], nullptr);
  }
  // The double quotes in sea "view".png become %22 in the filename, so they cannot end the header
  // value early.
  EXPECT_EQ(parts[7]["filename"], "sea %22view%22.png");
  // A file part is sent with no per-part content type.
  EXPECT_EQ(parts[7]["contentType"], nullptr);
  // The size is the 14 raw bytes, not the length of their base64 form.
  EXPECT_EQ(parts[7]["size"], photo.size());
  EXPECT_EQ(parts[8]["filename"], "file");
  // There is one create action per file, named like its part; "ref" appears only for the file that
  // was given one.
  EXPECT_EQ(Json::parse(parts[9]["value"].get<std::string>()),
            Json::parse(R"([{"action":"create","name":"file0","format":"raw","rotate":true,"ref":"r1"},)"
                        R"({"action":"create","name":"file1","format":"raw","rotate":true}])"));

  // The bytes arrive unchanged.
  std::vector<std::string> stored;
  // The reply's attachment object is keyed by the new file ids; each file is fetched back from the
  // NAS as base64.
  for (const auto& [id, entry] : saved->at("attachment").items())
    stored.push_back(nas->control("file", {id})["base64"].get<std::string>());
  // Both lists are sorted so the comparison does not depend on the order of the ids in the reply.
  std::sort(stored.begin(), stored.end());
  std::vector<std::string> sent_files = {b64(photo), b64("plain text")};
  std::sort(sent_files.begin(), sent_files.end());
  EXPECT_EQ(stored, sent_files);
}

// The first save is answered with a 307 redirect back to the same endpoint; the client must send
// the whole multipart body again.
TEST_F(NasAttachments, ARedirectedUploadIsSentAgainWhole) {
  const std::string path = "/webapi/entry.cgi?_sid=" + session.connection()->session_id;
  // A one-time raw reply for the next "set": status 307, an empty body and the Location above.
  nas->control(
      "fault",
      Json::array(
          {{{"kind", "raw"}, {"method", "set"}, {"status", 307}, {"headers", {{"Location", path}}}, {"body", ""}}}));
  // The redirected save must carry all 300000 bytes again, because the stored file is compared
  // byte for byte with what was sent.
  const std::string bytes(300000, 'z');
  const auto saved = attach("n_pasta", {{{"name", "z.bin"}, {"data", b64(bytes)}}});
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->at("attachment").size(), 1u);
  EXPECT_EQ(nas->control("file", {saved->at("attachment").begin().key()})["base64"], b64(bytes));
  // Two "set" requests: the redirected one and the complete resend.
  EXPECT_EQ(nas->requests({{"method", "set"}}).size(), 2u);
}

// With a token and no files, the token becomes its own part and the action list is empty.
TEST_F(NasAttachments, TokenAndEmptyFileList) {
  ASSERT_TRUE(attach("n_pasta", Json::array(), "tok"));
  const Json sent = nas->requests({{"method", "set"}, {"last", 1}})[0];
  std::vector<std::string> names;
  for (const Json& part : sent["parts"]) names.push_back(part["name"]);
  // The token sits between commit_msg and attachment; an empty list adds no fileN parts.
  EXPECT_EQ(names, (std::vector<std::string>{"api", "version", "method", "object_id", "ver", "check_conflict",
                                             "commit_msg", "token", "attachment"}));
  // The token is JSON-encoded like the other string fields, and the empty action list is sent as
  // "[]".
  EXPECT_EQ(sent["parts"][7]["value"], "\"tok\"");
  EXPECT_EQ(sent["parts"][8]["value"], "[]");
}

// Checks that bad file lists fail before anything is sent, that a refused save leaves the note as
// it was, and that a signed-out session refuses both commands.
TEST_F(NasAttachments, BadFilesAndRefusedSavesChangeNothing) {
  struct Case {
    Json files;
    // Four cases: one file without data fails the whole list, non-string data fails, invalid
    // base64 fails with any text, and a null list is rejected by argument checking.
    const char* error;  // exact, or the beginning when it ends in "…"
  };
  const Case cases[] = {
      {{{{"name", "a.png"}, {"data", b64("ok")}}, {{"name", "b.png"}}}, "Missing file data"},
      {{{{"name", "a.png"}, {"data", 12}}}, "Missing file data"},
      {{{{"name", "a.png"}, {"data", "not base64!"}}}, "…"},
      {nullptr, "attach: argument 'files' must be a list of files"},
  };
  for (const Case& c : cases) {
    const auto result = attach("n_pasta", c.files);
    ASSERT_FALSE(result) << c.files;
    // The "…" marker means only the failure itself is checked, not the wording.
    if (std::string_view(c.error) != "…") {
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // Every file is checked before the first request, so none of the four failures reached the NAS.
  EXPECT_EQ(nas->requests().size(), 0u) << "nothing was sent";

  const Json files = {{{"name", "a.png"}, {"data", b64("bytes")}}};
  // A snapshot of the note, compared after the two refused saves below.
  const Json before = nas->control("note", {"n_lisbon"});
  // A version that does not match the note's current one is refused with code 1064.
  EXPECT_EQ(attach("n_lisbon", files, nullptr, "stale-version").error(), "DSM error 1064");
  // After refuseUploads with 108, the next save is refused with that code even though its version
  // is current.
  nas->control("refuseUploads", {108});
  EXPECT_EQ(attach("n_lisbon", files).error(), "DSM error 108");
  nas->control("clearFaults");
  // Neither refusal changed the note.
  EXPECT_EQ(nas->control("note", {"n_lisbon"}), before);

  // A success reply whose data lacks the saved note must be reported as an error, not taken as a
  // save.
  nas->control(
      "fault",
      Json::array({{{"kind", "json"}, {"method", "set"}, {"body", {{"success", true}, {"data", Json::object()}}}}}));
  EXPECT_EQ(attach("n_pasta", files).error(),
            "Unexpected reply from the NAS after uploading: the saved note is missing");

  // A session that never signed in refuses both commands with the same sentence.
  Session signed_out;
  EXPECT_EQ(
      call(signed_out, "attach", {{"objectId", "n_pasta"}, {"ver", "v"}, {"token", nullptr}, {"files", Json::array()}})
          .error(),
      "Not signed in");
  EXPECT_EQ(call(signed_out, "attachment",
                 {{"objectId", "n_lisbon"},
                  {"fileId", "f_harbor"},
                  {"name", "x"},
                  {"save", false},
                  {"token", nullptr},
                  {"thumb", true},
                  {"folder", nullptr}})
                .error(),
            "Not signed in");
}

// The first tokenless thumb download fills the encrypted cache; the second is served from it
// without any request.
TEST_F(NasAttachments, ThumbPreviewsComeFromTheCacheTheSecondTime) {
  // can_cache is false when the keychain cannot be reached at all, and the cache key lives there.
  if (!can_cache()) GTEST_SKIP() << "needs a keychain for the cache key (run under scripts/headless)";
  const auto first = download("f_harbor", /*thumb=*/true);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->get<std::string>().starts_with("data:image/png;base64,"));
  const auto entry = read_cache_entry(folder, "att:n_lisbon:f_harbor:thumb");
  ASSERT_TRUE(entry);
  // An entry begins with its media type and a NUL separator: "image/png" is 9 bytes, so the prefix
  // is 10.
  EXPECT_TRUE(entry->starts_with(std::string("image/png\0", 10)));

  // With every download refused, the preview still comes, and nothing is asked.
  nas->control("fault", Json::array({{{"kind", "error"}, {"code", 1003}, {"times", "all"}}}));
  nas->control("clearRequests");
  // The same data URL comes back, and the request count below shows it came from the cache.
  EXPECT_EQ(download("f_harbor", true), first);
  EXPECT_EQ(nas->requests().size(), 0u);
  nas->control("clearFaults");
}

// Plants a GIF under the thumb's cache name, so any answer that came from the cache is
// recognizable as a GIF instead of the real PNG.
TEST_F(NasAttachments, OnlyTokenlessThumbPreviewsTouchTheCache) {
  if (!can_cache()) GTEST_SKIP() << "needs a keychain for the cache key (run under scripts/headless)";
  const std::string name = "att:n_lisbon:f_harbor:thumb";
  const std::string planted = std::string("image/gif\0", 10) + "GIF89a";
  ASSERT_TRUE(write_cache_entry(folder, name, planted));

  // A download with a token goes to the NAS even when a cache entry exists.
  const auto shared = download("f_harbor", true, false, "tok");
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_TRUE(shared->get<std::string>().starts_with("data:image/png;base64,")) << "a token never reads the cache";
  // The planted bytes are unchanged, so the token download did not overwrite them.
  EXPECT_EQ(read_cache_entry(folder, name), planted) << "nor writes it";
  // A full-size download is not cached either: the planted entry is still intact afterwards.
  EXPECT_TRUE(download("f_harbor", false)->get<std::string>().starts_with("data:image/png;base64,"));
  EXPECT_EQ(read_cache_entry(folder, name), planted) << "full images are not kept";
  // Only now, tokenless and thumb, does the planted GIF come back as a data URL.
  EXPECT_EQ(download("f_harbor", true), Json("data:image/gif;base64," + b64("GIF89a")));
  const auto sent = nas->requests({{"method", "download"}});
  // Two requests: the token thumb and the full image; the third answer came from the cache.
  ASSERT_EQ(sent.size(), 2u);
  // Field order of a download request, with token always present and _sid last.
  EXPECT_EQ(kit::field_names(sent[0]), (std::vector<std::string>{"api", "version", "method", "object_id", "file_id",
                                                                 "format", "token", "thumb", "_sid"}));
  // object_id is JSON-quoted, while format is raw text.
  EXPECT_EQ(kit::field_map(sent[0])["object_id"], "\"n_lisbon\"");
  EXPECT_EQ(kit::field_map(sent[0])["format"], "raw");
  // A full-image request leaves the thumb field out entirely.
  EXPECT_FALSE(kit::field_map(sent[1]).contains("thumb"));
}

// Decides by media type whether a reply is a file: an error envelope never is, a preview needs an
// image within kMaxPreviewBytes, and a save writes any non-envelope body.
TEST_F(NasAttachments, DownloadsJudgedByTheirMediaType) {
  const fs::path downloads = *downloads_dir();
  // The process id keeps the Downloads subfolder apart from other runs.
  const std::string dir = "nas-media-" + std::to_string(getpid());
  struct Case {
    Json fault;  // null: the real file
    bool save;
    const char* expected;  // error text; null: success
  };
  // A 200 JSON reply shaped as a success envelope carries no file, so a save reports it as
  // unexpected.
  const Json json_success = {{"kind", "raw"},
                             {"status", 200},
                             {"headers", {{"Content-Type", "application/json"}}},
                             {"body", R"({"success":true,"data":{}})"}};
  // An HTML page is not an image: refused as a preview, written when saved.
  const Json html_page = {{"kind", "raw"},
                          {"status", 200},
                          {"headers", {{"Content-Type", "text/html"}}},
                          {"body", "<html>not json</html>"}};
  // A JSON body that is not an envelope is an ordinary file and gets saved.
  const Json json_file = {
      {"kind", "raw"}, {"status", 200}, {"headers", {{"Content-Type", "application/json"}}}, {"body", "[1,2]"}};
  // Each injected reply is used once, then cleared in the loop; the null case downloads the real
  // PNG, and the last one is one byte over the preview limit.
  const Case cases[] = {
      {{{"kind", "error"}, {"code", 1003}}, true, "DSM error 1003"},
      {{{"kind", "error"}, {"code", 1003}}, false, "DSM error 1003"},
      {json_success, true, "Unexpected reply while downloading"},
      {html_page, false, "Too large or not an image: use Save instead"},
      {html_page, true, nullptr},
      {json_file, true, nullptr},
      {nullptr, false, nullptr},
      {{{"kind", "huge"}, {"bytes", kMaxPreviewBytes + 1}, {"contentType", "image/png"}},
       false,
       "Too large or not an image: use Save instead"},
  };
  for (const Case& c : cases) {
    if (!c.fault.is_null()) nas->control("fault", Json::array({c.fault}));
    // Both saved cases use page.html in the same folder, so the second is expected to get a
    // numbered name; only the contents are compared below.
    const auto result = download("f_harbor", false, c.save, nullptr, "page.html", dir);
    if (c.expected != nullptr) {
      EXPECT_EQ(result.error(), c.expected) << c.fault;
    } else {
      EXPECT_TRUE(result) << c.fault << ": " << result.error();
    }
    nas->control("clearFaults");
  }
  std::vector<std::string> saved;
  for (const auto& f : fs::directory_iterator(downloads / dir)) saved.push_back(read_all(f.path()));
  std::sort(saved.begin(), saved.end());
  // Exactly the two successful saves left files; the error and envelope replies wrote nothing.
  EXPECT_EQ(saved, (std::vector<std::string>{"<html>not json</html>", "[1,2]"})) << "error replies make no file";
  // The seeded f_itinerary is refused as a preview with the same sentence.
  EXPECT_EQ(download("f_itinerary", false).error(), "Too large or not an image: use Save instead");
}

// Saves the same file under several names and folders, and checks both the path each save reports
// and the bytes written there.
TEST_F(NasAttachments, SavesIntoDownloadsUnderUniqueNames) {
  const fs::path downloads = *downloads_dir();
  const std::string dir = "nas-save-" + std::to_string(getpid());
  // The NAS's base64 of f_harbor, compared with each written file.
  const std::string bytes = nas->control("file", {"f_harbor"})["base64"];
  struct Case {
    std::string name;
    Json folder;
    fs::path expected;
  };
  // This name goes straight into Downloads, so the process id keeps it apart from other runs.
  const std::string loose = "nas-loose-" + std::to_string(getpid()) + ".png";
  // Worked cases: repeats get " (2)", " (3)" before the last extension, so archive.tar.gz becomes
  // "archive.tar (2).gz"; directories in the name are dropped; .bashrc becomes "attachment"; "/"
  // in the folder becomes "_"; a folder with ".." is ignored.
  const Case cases[] = {
      {"photo.jpg", dir, downloads / dir / "photo.jpg"},
      {"photo.jpg", dir, downloads / dir / "photo (2).jpg"},
      {"photo.jpg", dir, downloads / dir / "photo (3).jpg"},
      {"archive.tar.gz", dir, downloads / dir / "archive.tar.gz"},
      {"archive.tar.gz", dir, downloads / dir / "archive.tar (2).gz"},
      {"a/b/c.txt", dir, downloads / dir / "c.txt"},
      {".bashrc", dir, downloads / dir / "attachment"},
      {"x.png", "a/" + dir, downloads / ("a_" + dir) / "x.png"},
      {loose, "../x", downloads / loose},
  };
  // The cases depend on order, because the numbered names count the files that earlier cases
  // created.
  for (const Case& c : cases) {
    const auto path = download("f_harbor", false, true, nullptr, c.name, c.folder);
    ASSERT_TRUE(path) << c.name << ": " << path.error();
    EXPECT_EQ(fs::path(path->get<std::string>()), c.expected);
    EXPECT_EQ(b64(read_all(c.expected)), bytes);
  }
}

// Over the byte channel, as the page sends and receives them: files staged first and named
// in `attach`; previews as bytes; saved downloads streamed into their file.
TEST_F(NasAttachments, StagedFilesReachTheNasExactlyAndAreLetGoOnceSaved) {
  // Uses the byte channel as the page does: upload into a staging area, then name the staged id in
  // attach.
  byte_test::AppChannel app(session);
  std::string photo(2'500'000, '\0');
  // Since 251 is prime, i*31 % 251 walks every value 0..250 with period 251, which never lines up
  // with the 1 MiB piece edges; 2,500,000 bytes arrive as 1048576 + 1048576 + 402848.
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 31 % 251);
  const auto staged =
      byte_test::upload(app.channel, "stage", Json::object(), photo, byte_test::Upload::in_pieces(1 << 20));
  ASSERT_TRUE(staged) << staged.error();
  // Staging answers with the id as a JSON string.
  const std::string id = std::get<Json>(*staged).get<std::string>();
  // "bytes" names a staged upload in place of inline base64 "data".
  const Json files = {{{"name", "harbor.jpg"}, {"bytes", id}, {"ref", "r9"}}};

  // A save refused for its stale version must keep the staged bytes for the retry on the next
  // line.
  EXPECT_EQ(attach("n_pasta", files, nullptr, "stale-version").error(), "DSM error 1064");
  const auto saved = attach("n_pasta", files);  // the refused save kept the staged bytes
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->at("attachment").size(), 1u);
  EXPECT_EQ(nas->control("file", {saved->at("attachment").begin().key()})["base64"], b64(photo));
  const Json sent = nas->requests({{"method", "set"}, {"last", 1}})[0];
  // With no token, part 7 is the single file and part 8 is the action list carrying its ref.
  EXPECT_EQ(sent["parts"][7]["filename"], "harbor.jpg");
  EXPECT_EQ(Json::parse(sent["parts"][8]["value"].get<std::string>())[0]["ref"], "r9");

  nas->control("clearRequests");
  // Once a save succeeds the staged bytes are let go, so reusing the id fails locally and sends
  // nothing.
  EXPECT_EQ(attach("n_pasta", files).error(), "The file to upload is no longer here; attach it again");
  EXPECT_EQ(nas->requests().size(), 0u) << "nothing was sent";
}

// Over the byte channel a preview comes back as raw bytes with its media type, and a save streams
// into its file, leaving nothing behind when it fails.
TEST_F(NasAttachments, PreviewsComeAsBytesAndSavesStreamIntoTheirFileOrLeaveNothing) {
  byte_test::AppChannel app(session);
  const auto fetch = [&](bool save, const Json& into = nullptr) {
    return byte_test::fetch(app.channel, "attachment",
                            {{"objectId", "n_lisbon"},
                             {"fileId", "f_harbor"},
                             {"name", "harbor.png"},
                             {"save", save},
                             {"token", nullptr},
                             {"thumb", false},
                             {"folder", into}});
  };
  // The expected preview is the NAS's stored file, decoded from base64.
  const auto decoded = base64_decode(nas->control("file", {"f_harbor"})["base64"].get<std::string>()).value();
  const std::string original(decoded.begin(), decoded.end());
  const auto preview = fetch(false);
  ASSERT_TRUE(preview) << preview.error();
  // Not a data URL: the media type and the exact raw bytes.
  EXPECT_EQ(std::get<OutgoingBytes>(*preview), (OutgoingBytes{"image/png", original}));

  const fs::path downloads = *downloads_dir();
  const std::string dir = "nas-stream-" + std::to_string(getpid());
  // 24 << 20 is 25,165,824 bytes.
  const std::size_t big = 24u << 20;  // many pieces, past every buffer on the way
  nas->control("fault", Json::array({{{"kind", "huge"}, {"bytes", big}, {"contentType", "image/png"}}}));
  const auto saved = fetch(true, dir);
  ASSERT_TRUE(saved) << saved.error();
  // A save answers with the path of the written file.
  EXPECT_EQ(std::get<Json>(*saved), Json((downloads / dir / "harbor.png").string()));
  EXPECT_EQ(fs::file_size(downloads / dir / "harbor.png"), big);

  // Cut off half-way: an error, and no file, finished or hidden, beside the first one.
  nas->control("fault", Json::array({{{"kind", "reset"}, {"at", "body"}, {"method", "download"}}}));
  EXPECT_FALSE(fetch(true, dir));
  std::vector<std::string> left;
  for (const auto& f : fs::directory_iterator(downloads / dir)) left.push_back(f.path().filename());
  // Only the first file remains: the cut-off save left no partial or temporary file.
  EXPECT_EQ(left, std::vector<std::string>{"harbor.png"});

  // A refusal makes neither a file nor its folder.
  nas->control("fault", Json::array({{{"kind", "error"}, {"code", 1003}}}));
  EXPECT_EQ(fetch(true, dir + "-refused").error(), "DSM error 1003");
  // A refusal arrives before anything is written, so the folder was never created.
  EXPECT_FALSE(fs::exists(downloads / (dir + "-refused")));
  nas->control("clearFaults");
}

}  // namespace
