/*
 * Checks the device-local note store through direct calls, the host-call helper process and the
 * byte channel. Each test gets its own TempHome and then inspects the files on disk alongside the
 * returned results. It covers id checks, byte-exact storage, JSON refusal with positions, broken
 * or duplicate note files, metadata set aside, attachments and saves into Downloads.
 */
#include "storage/local_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "byte_call.hpp"
#include "kit.hpp"
#include "util/codec.hpp"

namespace {

using kit::files_below;
using kit::read_bytes;
using kit::TempHome;
using kit::write_bytes;
namespace fs = std::filesystem;

// One Session serves every test in this file.
Session session;

// Both outcomes become one string, so expected error text compares directly. An unexpected success
// appears as "(ok) " plus its JSON in the failure message.
std::string error_of(const Result<Json>& r) { return r ? "(ok) " + r->dump() : r.error(); }

TEST(LocalIds, AcceptsOnlyShortPlainIds) {
  // 80 characters pass and 81 fail, so 80 is the upper bound.
  for (const std::string& id : std::vector<std::string>{"a", "n1a2b3", "A-z_09", std::string(80, 'x')}) {
    EXPECT_TRUE(is_valid_id(id)) << id;
  }
  for (const std::string& id : std::vector<std::string>{"", std::string(81, 'x'), "a/b", "..", ".", "a.json", "a b",
                                                        "caf\xc3\xa9", "a\nb", std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_valid_id(id)) << id;
  }
}

TEST(LocalIds, BadIdMessageQuotesTheIdAsALiteral) {
  const struct {
    std::string id, message;
  } cases[] = {
      {"", R"(Bad id: "")"},
      {"../x", R"(Bad id: "../x")"},
      {"say \"hi\"\\", R"(Bad id: "say \"hi\"\\")"},
      {"a\nb\tc\r", R"(Bad id: "a\nb\tc\r")"},
      {std::string("\0\x01\x1f\x7f", 4), R"(Bad id: "\0\u{1}\u{1f}\u{7f}")"},
      {"\xc2\x85 caf\xc3\xa9", "Bad id: \"\\u{85} caf\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    const auto r = check_id(c.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(LocalStore, FreshInstallLoadsEmptyAndCreatesNothing) {
  TempHome home;
  const auto r = local_load(session);
  ASSERT_TRUE(r) << r.error();
  // A load on a fresh install gives empty lists and null meta, and it creates no data folder.
  EXPECT_EQ(r->dump(), R"({"notes":[],"meta":null,"broken":[]})");
  EXPECT_FALSE(fs::exists(home.root() / "data" / "org.quillberry.Quillberry"));
}

TEST(LocalStore, NotesAndMetaAreStoredByteForByteAndLoadInOrder) {
  TempHome home;
  // Spacing, a newline and a non-alphabetical key order check that the file holds exactly the
  // bytes sent.
  const std::string note = "{ \"object_id\" : \"n1\",\n  \"title\": \"Z first\", \"a\": [1, 2.5, null] }";
  ASSERT_TRUE(local_put_note(session, "n1", note));
  ASSERT_TRUE(local_put_meta(session, R"({"version":1,"notebooks":[]})"));
  EXPECT_EQ(read_bytes(home.local() / "notes" / "n1.json"), note);
  EXPECT_EQ(read_bytes(home.local() / "meta.json"), R"({"version":1,"notebooks":[]})");

  const auto r = local_load(session);
  ASSERT_TRUE(r) << r.error();
  // Key order survives, so the page's own texts compare equal after a reload.
  EXPECT_EQ((*r)["notes"].dump(), R"([{"object_id":"n1","title":"Z first","a":[1,2.5,null]}])");
  EXPECT_EQ((*r)["meta"].dump(), R"({"version":1,"notebooks":[]})");
  EXPECT_EQ(files_below(home.local()), (std::vector<std::string>{"meta.json", "notes/n1.json"}));
}

TEST(LocalStore, InvalidJsonIsRefusedWithItsPositionAndNothingIsWritten) {
  TempHome home;
  // An existing note shows that each refused write leaves it alone.
  ASSERT_TRUE(local_put_note(session, "n1", "{\"old\":true}"));
  const struct {
    std::string json, ending;
  } cases[] = {
      {"{x", " at line 1 column 2"},
      {"[1,\n2", " at line 2 column 2"},
      {"", " at line 1 column 1"},
      {"{} trailing", " at line 1 column 6"},
      {"\"\xff\"", " at line 1 column 2"},
      {std::string(129, '[') + std::string(129, ']'), "nested more than 128 levels deep at line 1 column 129"},
      {std::string(100000, '[') + std::string(100000, ']'), "nested more than 128 levels deep at line 1 column 129"},
  };
  for (const auto& c : cases) {
    const std::string note_error = error_of(local_put_note(session, "n1", c.json));
    EXPECT_TRUE(note_error.ends_with(c.ending)) << note_error;
    EXPECT_FALSE(note_error.starts_with(" at")) << "the reader's words come first";
    // The meta writer uses the same reader and must give the identical message.
    EXPECT_EQ(error_of(local_put_meta(session, c.json)), note_error);
  }
  EXPECT_EQ(read_bytes(home.local() / "notes" / "n1.json"), "{\"old\":true}");
  EXPECT_FALSE(fs::exists(home.local() / "meta.json"));
  EXPECT_TRUE(local_put_note(session, "n2", std::string(128, '[') + std::string(128, ']')));
}

TEST(LocalStore, IdsThatCouldLeaveTheirFolderAreRefusedBeforeAnyFileIsTouched) {
  TempHome home;
  write_bytes(home.local() / "notes" / "keep.json", "{}");
  write_bytes(home.local() / "files" / "keep" / "f1", "bytes");
  write_bytes(home.local() / "secret.json", "{}");
  const std::string bad_ids[] = {"..", "../secret", "keep/../..", "", std::string(81, 'a'), "a.b"};
  // For each bad id, every operation, in both the note-id and file-id slots, fails with check_id's
  // exact message.
  for (const std::string& id : bad_ids) {
    const std::string message = check_id(id).error();
    EXPECT_EQ(error_of(local_put_note(session, id, "{}")), message);
    EXPECT_EQ(error_of(local_delete_note(session, id)), message);
    EXPECT_EQ(error_of(local_file_put(session, id, "f1", "AAAA")), message);
    EXPECT_EQ(error_of(local_file_put(session, "keep", id, "AAAA")), message);
    EXPECT_EQ(error_of(local_file_get(session, id, "f1", "a.jpg", false, std::nullopt)), message);
    EXPECT_EQ(error_of(local_file_get(session, "keep", id, "a.jpg", true, std::nullopt)), message);
    EXPECT_EQ(error_of(local_file_delete(session, id, "f1")), message);
    EXPECT_EQ(error_of(local_file_delete(session, "keep", id)), message);
  }
  EXPECT_EQ(files_below(home.local()), (std::vector<std::string>{"files/keep/f1", "notes/keep.json", "secret.json"}));
  // No save reached Downloads either.
  EXPECT_TRUE(fs::is_empty(home.downloads()));
}

TEST(LocalStore, BrokenNoteFilesAreListedAndLeftUntouched) {
  TempHome home;
  const fs::path notes = home.local() / "notes";
  write_bytes(notes / "good.json", R"({"object_id":"good"})");
  write_bytes(notes / "bad.json", R"({"object_id":"bad",)");
  write_bytes(notes / "latin1.json", "{\"title\":\"caf\xe9\"}");
  write_bytes(notes / "other.txt", "not a note");
  write_bytes(notes / ".hidden.json", "{");
  write_bytes(notes / ".json", "{");
  write_bytes(notes / ".good.json.0123456789abcdef.tmp", "{");
  fs::create_directories(notes / "folder.json");
  // Dot-prefixed files, temporary files, names ending in .json with nothing before it, and
  // non-.json files are ignored. A folder, unparsable JSON, invalid UTF-8 and an undecodable file
  // name count as broken; the last is reported with U+FFFD in place of the bad byte.
  write_bytes(notes / "name\xff.json", "[");

  const auto r = local_load(session);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["notes"].dump(), R"([{"object_id":"good"}])");
  std::vector<std::string> broken = (*r)["broken"];
  std::sort(broken.begin(), broken.end());
  EXPECT_EQ(broken, (std::vector<std::string>{"bad.json", "folder.json", "latin1.json", "name\xef\xbf\xbd.json"}));
  EXPECT_EQ(read_bytes(notes / "bad.json"), R"({"object_id":"bad",)");
  EXPECT_EQ(read_bytes(notes / "latin1.json"), "{\"title\":\"caf\xe9\"}");
  // Eight entries remain, so nothing was deleted, moved or set aside.
  EXPECT_EQ(files_below(notes).size(), 8u);
}

// What a sync tool leaves behind: copies of a note file under another name, still claiming
// the note's id. The page writes a note back under its id's name, so a copy taken for the
// note would show old text and then overwrite the real file.
TEST(LocalStore, CopiesClaimingAnotherFilesNoteIdAreListedAndNeverTakenForTheNote) {
  // The rules: a file named after its id wins even when older. If that file is unreadable, no copy
  // stands in, and both are listed broken. With no such file the newest claimant wins, and a lone
  // claimant under another name is the note.
  TempHome home;
  const fs::path notes = home.local() / "notes";
  const auto note = [](const std::string& id, const std::string& title) {
    return R"({"object_id":")" + id + R"(","title":")" + title + R"("})";
  };
  const auto age = [&](const std::string& name, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (notes / name).c_str(), times, 0), 0);
  };
  // The real file is older than its copies and still wins.
  write_bytes(notes / "n1 (1).json", note("n1", "copy, newer"));
  write_bytes(notes / "n1.json", note("n1", "the note"));
  write_bytes(notes / "n1 (conflict).json", note("n1", "copy, older"));
  age("n1.json", 1000);
  age("n1 (1).json", 3000);
  age("n1 (conflict).json", 500);
  // The real file is unreadable: no copy stands in for it.
  write_bytes(notes / "n2.json", "{");
  write_bytes(notes / "n2 copy.json", note("n2", "copy"));
  // No file named after the id: the newest claimant stands in, the others are copies.
  write_bytes(notes / "a.json", note("n3", "older"));
  write_bytes(notes / "b.json", note("n3", "newest"));
  age("a.json", 1000);
  age("b.json", 2000);
  // A single file under another name is the note, as before.
  write_bytes(notes / "renamed.json", note("n4", "only one"));

  const auto r = local_load(session);
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> titles;
  for (const Json& n : (*r)["notes"]) titles.push_back(n["title"]);
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"newest", "only one", "the note"}));
  std::vector<std::string> broken = (*r)["broken"];
  std::sort(broken.begin(), broken.end());
  EXPECT_EQ(broken,
            (std::vector<std::string>{"a.json", "n1 (1).json", "n1 (conflict).json", "n2 copy.json", "n2.json"}));
  EXPECT_EQ(read_bytes(notes / "n1 (1).json"), note("n1", "copy, newer"));
  EXPECT_EQ(read_bytes(notes / "n1.json"), note("n1", "the note"));
}

// Legal grammar that the page's own JSON.stringify writes for a title cut inside an emoji.
TEST(LocalStore, ALoneSurrogateEscapeIsStoredAsSentAndReadsAsAReplacementCharacter) {
  // The escape is stored byte for byte, and loading it gives U+FFFD, not a broken entry.
  TempHome home;
  const std::string note = R"({"object_id":"n1","title":"cut \ud83d"})";
  ASSERT_TRUE(local_put_note(session, "n1", note));
  EXPECT_EQ(read_bytes(home.local() / "notes" / "n1.json"), note);
  const auto r = local_load(session);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["broken"], Json::array());
  EXPECT_EQ((*r)["notes"][0]["title"], "cut \xEF\xBF\xBD");
}

TEST(LocalStore, BrokenMetaIsSetAsideWithoutReplacingAnEarlierOne) {
  TempHome home;
  const fs::path local = home.local();
  write_bytes(local / "meta.json", R"({"version":1,"notebooks":[)");
  // Earlier set-aside files from this very second (and the next few) must survive.
  const std::time_t now = std::time(nullptr);
  // Names for now to now+4 are already taken, so the store must find a free name instead of
  // overwriting; the check below wants 5 older files, 1 set-aside file and nothing else.
  for (std::time_t t = now; t < now + 5; ++t) write_bytes(local / ("meta.json.broken-" + std::to_string(t)), "older");

  const auto r = local_load(session);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE((*r)["meta"].is_null());
  EXPECT_FALSE(fs::exists(local / "meta.json"));
  int older = 0, kept = 0;
  for (const auto& name : files_below(local)) {
    ASSERT_TRUE(name.starts_with("meta.json.broken-")) << name;
    const std::string bytes = read_bytes(local / name);
    older += bytes == "older";
    kept += bytes == R"({"version":1,"notebooks":[)";
  }
  EXPECT_EQ(older, 5);
  EXPECT_EQ(kept, 1);

  // The account carries on: the next load finds no metadata and fails on nothing.
  const auto again = local_load(session);
  ASSERT_TRUE(again);
  EXPECT_TRUE((*again)["meta"].is_null());
}

TEST(LocalStore, UnreadableFoldersAndMetaFailWithTheirNames) {
  TempHome home;
  fs::create_directories(home.local() / "meta.json");
  // Read errors name the item and append the system's text, here for a folder where meta.json
  // should be.
  EXPECT_EQ(error_of(local_load(session)), "Could not read meta.json: Is a directory");
  fs::remove(home.local() / "meta.json");
  write_bytes(home.local() / "notes", "a file where the folder should be");
  EXPECT_EQ(error_of(local_load(session)), "Could not read the notes folder: Not a directory");
}

TEST(LocalStore, DeleteRemovesTheNoteAndItsFilesAndToleratesMissingOnes) {
  TempHome home;
  ASSERT_TRUE(local_put_note(session, "n1", "{}"));
  ASSERT_TRUE(local_file_put(session, "n1", "f1", "aGk="));
  ASSERT_TRUE(local_file_put(session, "n2", "f1", "aGk="));
  ASSERT_TRUE(local_put_note(session, "n3", "{}"));
  // The note's files folder goes with it. n2 has files but no note file, and "never" has neither;
  // all three calls succeed, leaving only n3.
  EXPECT_TRUE(local_delete_note(session, "n1"));
  EXPECT_TRUE(local_delete_note(session, "n2"));  // no note file, but its files go
  EXPECT_TRUE(local_delete_note(session, "never"));
  EXPECT_EQ(files_below(home.local()), (std::vector<std::string>{"notes/n3.json"}));
  EXPECT_FALSE(fs::exists(home.local() / "files" / "n2"));
}

TEST(LocalStore, FilesRoundTripAndPreviewOnlyAsImages) {
  TempHome home;
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
  // Ten bytes including NUL and 0xff must be stored exactly after decoding.
  ASSERT_TRUE(local_file_put(session, "n1", "f1", base64_encode(bytes)));
  EXPECT_EQ(read_bytes(home.local() / "files" / "n1" / "f1"), bytes);

  const struct {
    std::string name, result;
  } cases[] = {
      {"photo.JPG", "data:image/jpeg;base64,iVBORw0KGgoA/w=="}, {"a.b.jpeg", "data:image/jpeg;base64,iVBORw0KGgoA/w=="},
      {"x.Png", "data:image/png;base64,iVBORw0KGgoA/w=="},      {"x.gif", "data:image/gif;base64,iVBORw0KGgoA/w=="},
      {"x.webp", "data:image/webp;base64,iVBORw0KGgoA/w=="},    {"x.HEIC", "data:image/heic;base64,iVBORw0KGgoA/w=="},
      {"report.pdf", "Not an image: use Download instead"},     {"jpg", "Not an image: use Download instead"},
      {"photo.jpg.txt", "Not an image: use Download instead"},
  };
  // The preview type comes from the last extension, in any letter case. No extension, or a
  // non-image last extension such as .txt, is refused.
  for (const auto& c : cases) {
    const auto r = local_file_get(session, "n1", "f1", c.name, false, std::nullopt);
    EXPECT_EQ(r ? r->get<std::string>() : r.error(), c.result) << c.name;
  }
  EXPECT_EQ(error_of(local_file_get(session, "n1", "missing", "a.jpg", false, std::nullopt)),
            "No such file or directory");

  EXPECT_TRUE(local_file_delete(session, "n1", "f1"));
  // A second delete of the same file still succeeds, and the note's files folder is kept, empty.
  EXPECT_TRUE(local_file_delete(session, "n1", "f1"));
  EXPECT_TRUE(fs::is_directory(home.local() / "files" / "n1"));
  EXPECT_TRUE(fs::is_empty(home.local() / "files" / "n1"));
}

TEST(LocalStore, BadBase64IsRefusedWithTheDecodersTextAndWritesNothing) {
  TempHome home;
  // Each input fails with base64_decode's own text, and the local folder is never even created.
  for (const std::string data : {"aGk=\n", "aGk", "aG=k", "a-_k", "aGl="}) {
    const auto r = local_file_put(session, "n1", "f1", data);
    ASSERT_FALSE(r) << data;
    EXPECT_EQ(r.error(), base64_decode(data).error());
  }
  EXPECT_FALSE(fs::exists(home.local()));
}

// Through host-call: the commands as the page reaches them, and a folder that refuses writes.
TEST(LocalStoreCommands, ReadOnlyNotesFolderKeepsTheOldNoteAndLeavesNoTemporaryFile) {
  TempHome home;
  // This goes through the helper process. The folder is then made read-only, so the second save
  // fails with the "Could not save on this device:" prefix, keeps the old bytes and leaves no
  // temporary file.
  const auto first = home.call("local_put_note", {{"id", "n1"}, {"json", "{\"v\":1}"}});
  ASSERT_EQ(first, Json({{"ok", nullptr}}));
  fs::permissions(home.local() / "notes", fs::perms::owner_read | fs::perms::owner_exec);
  const auto refused = home.call("local_put_note", {{"id", "n1"}, {"json", "{\"v\":2}"}}, true);
  EXPECT_EQ(refused, Json({{"error", "Could not save on this device: Permission denied"}}));
  EXPECT_EQ(read_bytes(home.local() / "notes" / "n1.json"), "{\"v\":1}");
  EXPECT_EQ(files_below(home.local()), (std::vector<std::string>{"notes/n1.json"}));

  const auto replies =
      home.host_call({{{"cmd", "local_load"}}, {{"cmd", "local_delete_note"}, {"args", {{"id", "n1"}}}}}, true);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["ok"]["notes"].dump(), R"([{"v":1}])");
  EXPECT_EQ(replies[1], Json({{"error", "Permission denied"}}));
  EXPECT_TRUE(fs::exists(home.local() / "notes" / "n1.json"));
}

TEST(LocalStoreCommands, SavedFilesGoToDownloadsNeverOutsideIt) {
  TempHome home;
  std::vector<Json> calls = {
      {{"cmd", "local_file_put"}, {"args", {{"noteId", "n1"}, {"fileId", "f1"}, {"data", "aGk="}}}}};
  // The name loses its "../" parts. The folder "../x" lands in Downloads itself, and ':' becomes
  // '_' in "Trip: Rome". Clashes are numbered from " (2)", so the two "../x" saves and the
  // folderless one end as photo.jpg, photo (2).jpg and photo (3).jpg.
  for (const char* folder : {"../x", "Trip: Rome", "../x"}) {
    calls.push_back(
        {{"cmd", "local_file_get"},
         {"args",
          {{"noteId", "n1"}, {"fileId", "f1"}, {"name", "../../photo.jpg"}, {"save", true}, {"folder", folder}}}});
  }
  calls.push_back({{"cmd", "local_file_get"},
                   {"args", {{"noteId", "n1"}, {"fileId", "f1"}, {"name", "photo.jpg"}, {"save", true}}}});
  const auto replies = home.host_call(calls);
  ASSERT_EQ(replies.size(), 5u);
  const std::string d = home.downloads().string();
  EXPECT_EQ(replies[1], Json({{"ok", d + "/photo.jpg"}}));
  EXPECT_EQ(replies[2], Json({{"ok", d + "/Trip_ Rome/photo.jpg"}}));
  EXPECT_EQ(replies[3], Json({{"ok", d + "/photo (2).jpg"}}));
  EXPECT_EQ(replies[4], Json({{"ok", d + "/photo (3).jpg"}}));
  EXPECT_EQ(files_below(home.root() / "Downloads"),
            (std::vector<std::string>{"Trip_ Rome/photo.jpg", "photo (2).jpg", "photo (3).jpg", "photo.jpg"}));
  EXPECT_EQ(read_bytes(home.downloads() / "photo (3).jpg"), "hi");
}

// Over the byte channel, as the page sends attachments and restores backups: the file is
// whole or not there, whatever way the upload ends.
TEST(LocalFileBytes, UploadsLandWholeOrLeaveTheOldFile) {
  TempHome home;
  byte_test::AppChannel app(session);
  const Json file = {{"noteId", "n1"}, {"fileId", "f1"}};
  const fs::path stored = home.local() / "files" / "n1" / "f1";
  std::string bytes(300000, '\0');
  // 300000 patterned bytes in 65536-byte pieces make five pieces, the last 37856 bytes, and
  // success replies null.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 256);

  const auto whole = byte_test::upload(app.channel, "local_file_put", file, bytes, byte_test::Upload::in_pieces(65536));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(std::get<Json>(*whole), Json(nullptr));
  EXPECT_EQ(read_bytes(stored), bytes);

  // Stopped half-way, then given up by the page, or left until it is dropped with the
  // channel (a closed window): the first file stays, and no temporary file is left.
  auto stopped = byte_test::upload(app.channel, "local_file_put", file, "other",
                                   byte_test::Upload::in_pieces(2).stopping_after(1));
  ASSERT_TRUE(stopped);
  ByteRequest give_up;
  give_up.command = "local_file_put";
  give_up.transfer = std::get<Json>(*stopped)["transfer"];
  give_up.abort = true;
  ASSERT_TRUE(byte_test::send(app.channel, give_up));
  {
    byte_test::AppChannel closing(session);
    ASSERT_TRUE(byte_test::upload(closing.channel, "local_file_put", file, "other",
                                  byte_test::Upload::in_pieces(2).stopping_after(2)));
  }
  EXPECT_EQ(read_bytes(stored), bytes);
  EXPECT_EQ(files_below(home.local()), (std::vector<std::string>{"files/n1/f1"}));

  const struct {
    Json args;
    std::string body;
    byte_test::Upload how;
    std::string error;
  } refused[] = {
      {{{"noteId", "n1"}, {"fileId", "../f"}}, "x", {}, "Bad id: \"../f\""},
      {{{"noteId", "n2"}, {"fileId", "f1"}},
       "x",
       byte_test::Upload::announcing(kMaxLocalFile + 1),
       std::string(kLocalFileTooLarge)},
      {{{"noteId", "n2"}, {"fileId", "f1"}},
       "abc",
       byte_test::Upload::announcing(5),
       std::string(ByteChannel::kStopped)},
      {{{"noteId", "n2"}}, "x", {}, "local_file_put: missing argument 'fileId'"},
  };
  // Refused uploads: a bad file id, an announced size over kMaxLocalFile, 3 bytes sent after
  // announcing 5 (kStopped), and a missing fileId. All target n2, so the check below finds no new
  // files.
  for (const auto& r : refused) {
    const auto reply = byte_test::upload(app.channel, "local_file_put", r.args, r.body, r.how);
    EXPECT_EQ(reply ? "(stored)" : reply.error(), r.error) << r.args;
  }
  EXPECT_EQ(files_below(home.local()), (std::vector<std::string>{"files/n1/f1"}));
}

TEST(LocalFileBytes, PicturesComeBackAsBytesAndSavesAreCopiesInDownloads) {
  TempHome home;
  byte_test::AppChannel app(session);
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
  write_bytes(home.local() / "files" / "n1" / "f1", bytes);
  write_bytes(home.local() / "files" / "n1" / "huge", "");
  // A sparse file one byte over kMaxLocalPreview is refused for preview but can still be saved.
  ASSERT_EQ(::truncate((home.local() / "files" / "n1" / "huge").c_str(), kMaxLocalPreview + 1), 0);
  const auto get = [&](const std::string& file, const std::string& name, bool save, const Json& folder = nullptr) {
    return byte_test::fetch(app.channel, "local_file_get",
                            {{"noteId", "n1"}, {"fileId", file}, {"name", name}, {"save", save}, {"folder", folder}});
  };

  const auto shown = get("f1", "photo.JPG", false);
  ASSERT_TRUE(shown) << shown.error();
  // Previews come back as raw bytes with a type taken from the name. A missing file gives the same
  // error whether shown or saved.
  EXPECT_EQ(std::get<OutgoingBytes>(*shown).type, "image/jpeg");
  EXPECT_EQ(std::get<OutgoingBytes>(*shown).bytes, bytes);
  EXPECT_EQ(get("f1", "report.pdf", false).error(), "Not an image: use Download instead");
  EXPECT_EQ(get("huge", "big.png", false).error(), "Too large to show: use Download instead");
  EXPECT_EQ(get("missing", "a.png", false).error(), "No such file or directory");
  EXPECT_EQ(get("missing", "a.png", true).error(), "No such file or directory");

  const std::string d = home.downloads().string();
  for (const char* expected : {"/Trip/photo.jpg", "/Trip/photo (2).jpg"}) {
    // The "../" is stripped and the second save into Trip gets " (2)"; both copies match the
    // stored bytes.
    const auto saved = get("f1", "../photo.jpg", true, "Trip");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(std::get<Json>(*saved), Json(d + expected));
    EXPECT_EQ(read_bytes(d + expected), bytes);
  }
  EXPECT_EQ(files_below(home.downloads()), (std::vector<std::string>{"Trip/photo (2).jpg", "Trip/photo.jpg"}));
  EXPECT_EQ(get("huge", "big.png", true), ByteReply(Json(d + "/big.png"))) << "saved in the kernel, sparse or not";
  // The saved copy has the full size, one byte over kMaxLocalPreview.
  EXPECT_EQ(fs::file_size(d + "/big.png"), kMaxLocalPreview + 1);
}

}  // namespace
