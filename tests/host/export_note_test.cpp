// "Export this note…": one note's page written into a folder the user chose, its attachments
// beside it, never over anything already there, and nothing left behind when it fails.
#include "storage/export_note.hpp"

#include <gtest/gtest.h>

#include "kit.hpp"
#include "util/codec.hpp"

namespace {

using kit::files_below;
using kit::read_bytes;
using kit::TempHome;
using kit::write_bytes;
namespace fs = std::filesystem;

// Attachments served from a map; a key mapped to "!" fails as a download would.
PutAttachment from(std::map<std::string, std::string> files) {
  // The lambda owns the map. It returns false when the source has no such attachment and returns
  // the failure for "!". Anything else is written through write_new_export_file, whose error TRY
  // passes up.
  return [files = std::move(files)](const std::string& key, const fs::path& target) -> Result<bool> {
    const auto it = files.find(key);
    if (it == files.end()) return false;
    if (it->second == "!")
      return fail("error sending request for url (https://nas/webapi/entry.cgi): connection failed");
    TRY(write_new_export_file(target, it->second));
    return true;
  };
}

// The title trims to "Trip / Lisbon" and names files "Trip _ Lisbon". f2's name "../../plan.txt"
// becomes "_.._plan.txt": the slashes turn into "_" and the leading dots are dropped. f3 is in
// none of the source maps used here.
const Json kTrip = {
    {"object_id", "n1"},
    {"title", "  Trip / Lisbon "},
    {"content", R"(<p>Tram 28</p><img ref="r1" src="webman/3rdparty/NoteStation/images/transparent.gif">)"},
    {"tag", {"travel"}},
    {"attachment",
     {{"f1", {{"name", "harbor.png"}, {"ref", "r1"}}},
      {"f2", {{"name", "../../plan.txt"}}},
      {"f3", {{"name", "missing.pdf"}}}}},
};

// An earlier export holds "Trip _ Lisbon.html", so this page becomes "(2)" and its files folder
// follows that name; the earlier file keeps its bytes.
TEST(ExportNote, ThePageAndItsFilesGoBesideWhatIsThereUnderFreeNames) {
  TempHome home;
  const fs::path folder = home.downloads();
  write_bytes(folder / "Trip _ Lisbon.html", "an earlier export");
  const auto page = export_note_to(folder, kTrip, from({{"f1", "PNG"}, {"f2", "soil, pots"}}));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*page, folder / "Trip _ Lisbon (2).html");
  EXPECT_EQ(files_below(folder),
            (std::vector<std::string>{"Trip _ Lisbon (2) files/_.._plan.txt", "Trip _ Lisbon (2) files/harbor.png",
                                      "Trip _ Lisbon (2).html", "Trip _ Lisbon.html"}));
  EXPECT_EQ(read_bytes(folder / "Trip _ Lisbon.html"), "an earlier export");
  EXPECT_EQ(read_bytes(folder / "Trip _ Lisbon (2) files" / "_.._plan.txt"), "soil, pots");
  const std::string html = read_bytes(*page);
  EXPECT_NE(html.find("<title>Trip / Lisbon</title>"), std::string::npos) << html;
  EXPECT_NE(html.find("Tags: travel"), std::string::npos);
  // The inline photo shows the copy; the attachment the source did not have is not listed.
  EXPECT_NE(html.find(R"(<img src="Trip _ Lisbon (2) files/harbor.png" ref="r1")"), std::string::npos) << html;
  // The attachment without a ref is linked by its safe name inside the files folder.
  EXPECT_NE(html.find(R"(<a href="Trip _ Lisbon (2) files/_.._plan.txt">_.._plan.txt</a>)"), std::string::npos);
  EXPECT_EQ(html.find("missing.pdf"), std::string::npos);
}

TEST(ExportNote, AFailureLeavesNothingOfItsOwnBehind) {
  TempHome home;
  const fs::path folder = home.downloads();
  write_bytes(folder / "keep.txt", "mine");
  const auto page = export_note_to(folder, kTrip, from({{"f1", "PNG"}, {"f2", "!"}}));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "error sending request for url (https://nas/webapi/entry.cgi): connection failed");
  EXPECT_EQ(files_below(folder), (std::vector<std::string>{"keep.txt"}));
  EXPECT_FALSE(fs::exists(folder / "Trip _ Lisbon files"));
}

// A locked note, a missing folder, a relative folder path and a note that is not an object each
// refuse before anything is written, as the final check of Downloads shows.
TEST(ExportNote, Refusals) {
  TempHome home;
  Json locked = kTrip;
  locked["encrypt"] = true;
  const struct {
    fs::path folder;
    Json note;
    const char* error;
  } cases[] = {
      {home.downloads(), locked, "Could not export: a locked note is exported only by its own app"},
      {home.downloads() / "gone", kTrip, "Could not export: the chosen folder is not there any more"},
      {"Downloads", kTrip, "Could not export: the chosen folder is not there any more"},
      {home.downloads(), Json::array(), "Could not export: the note could not be read"},
  };
  for (const auto& c : cases) {
    const auto page = export_note_to(c.folder, c.note, from({{"f1", "PNG"}}));
    ASSERT_FALSE(page) << c.folder;
    EXPECT_EQ(page.error(), c.error);
  }
  EXPECT_TRUE(files_below(home.downloads()).empty());
}

// Through the command: the local account's files come from its store, the demo's notes have
// none, and without a sign-in there is nothing to download from.
TEST(ExportNote, TheCommandTakesAttachmentsFromWhereTheAccountKeepsThem) {
  TempHome home;
  write_bytes(home.local() / "files" / "n1" / "f1", "PNG");
  const struct {
    const char* source;
    std::vector<std::string> files;
  } cases[] = {
      {"local", {"Trip _ Lisbon files/harbor.png", "Trip _ Lisbon.html"}},
      {"demo", {"Trip _ Lisbon.html"}},
  };
  // Each source exports into its own folder under the home root; only the local account finds
  // harbor.png, which is stored under local/files/n1/f1.
  for (const auto& c : cases) {
    const fs::path folder = home.root() / c.source;
    fs::create_directories(folder);
    const Json reply = home.call("export_note", {{"folder", folder.string()}, {"note", kTrip}, {"source", c.source}});
    EXPECT_EQ(reply, (Json{{"ok", (folder / "Trip _ Lisbon.html").string()}})) << c.source;
    EXPECT_EQ(files_below(folder), c.files) << c.source;
  }
  EXPECT_EQ(read_bytes(home.root() / "local" / "Trip _ Lisbon files" / "harbor.png"), "PNG");
  // A nas source with no session signed in fails.
  EXPECT_EQ(home.call("export_note", {{"folder", home.downloads().string()}, {"note", kTrip}, {"source", "nas"}}),
            (Json{{"error", "Not signed in"}}));
}

TEST(ExportNote, ANasNoteBringsItsAttachmentsDownFromTheNas) {
  auto nas = kit::StandIn::nas({"--seed", "demo"});
  REQUIRE_STAND_IN(nas);
  TempHome home;
  Session session;
  const auto signed_in = kit::call(session, "login",
                                   {{"url", nas->url()},
                                    {"user", "alice"},
                                    {"pass", "alice-pass"},
                                    {"otp", ""},
                                    {"insecure", false},
                                    {"ticket", 1}});
  ASSERT_TRUE(signed_in) << signed_in.error();
  const Json note = kit::call(session, "api",
                              {{"api", "SYNO.NoteStation.Note"},
                               {"version", 3},
                               {"method", "get"},
                               {"params", {{"object_id", "n_lisbon"}}},
                               {"post", false}})
                        .value();
  const auto page =
      kit::call(session, "export_note", {{"folder", home.downloads().string()}, {"note", note}, {"source", "nas"}});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(files_below(home.downloads()),
            (std::vector<std::string>{"Lisbon trip files/harbor.png", "Lisbon trip files/itinerary.pdf",
                                      "Lisbon trip.html"}));
  const auto pdf = base64_decode(nas->control("file", {"f_itinerary"})["base64"].get<std::string>()).value();
  EXPECT_EQ(read_bytes(home.downloads() / "Lisbon trip files" / "itinerary.pdf"), std::string(pdf.begin(), pdf.end()));
  EXPECT_NE(read_bytes(home.downloads() / "Lisbon trip.html").find(R"(<img src="Lisbon trip files/harbor.png" ref=)"),
            std::string::npos);
}

}  // namespace
