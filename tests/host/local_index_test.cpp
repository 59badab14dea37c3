// The local account's note headers: always what the full load reads, minus the texts, kept in
// a derived file outside the local folder that only changed notes are read again for.
#include "storage/local_index.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "kit.hpp"
#include "storage/local_store.hpp"

namespace {

namespace fs = std::filesystem;
using kit::files_below;
using kit::read_bytes;
using kit::TempHome;
using kit::write_bytes;

Session session;

Json headers() {
  const auto r = local_index(session);
  EXPECT_TRUE(r) << r.error();
  if (!r || r->is_null()) return nullptr;
  return Json::parse(r->get<std::string>());
}

// The oracle: the full load, with every note's text taken out, notes in a fixed order.
Json expected(const fs::path& root) {
  auto store = load_local_store(root);
  EXPECT_TRUE(store) << store.error();
  Json notes = Json::array();
  for (Json note : store->notes) {
    if (note.is_object()) note.erase("content");
    notes.push_back(note);
  }
  return Json{{"meta", store->meta}, {"notes", notes}, {"broken", store->broken}};
}

Json sorted(Json value) {
  for (const char* key : {"notes", "broken"}) {
    auto& list = value[key];
    std::sort(list.begin(), list.end(), [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
  }
  return value;
}

std::string note(const std::string& id, const std::string& title, const std::string& text) {
  return Json{{"object_id", id}, {"title", title}, {"content", text}, {"tag", {"x"}}}.dump();
}

void set_mtime(const fs::path& file, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(LocalIndex, IsTheFullLoadWithoutTextsThroughEveryKindOfChange) {
  TempHome home;
  const fs::path notes = home.local() / "notes";
  ASSERT_TRUE(local_put_meta(session, R"({"version":1,"notebooks":[{"object_id":"b1"}]})"));
  ASSERT_TRUE(local_put_note(session, "a", note("a", "Alpha", "<p>long text</p>")));
  ASSERT_TRUE(local_put_note(session, "b", note("b", "Beta", "<p>b</p>")));
  write_bytes(notes / "broken.json", "{");
  write_bytes(notes / ".hidden.json", note("h", "Hidden", ""));
  write_bytes(notes / "readme.txt", "not a note");

  const struct {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"first reading", [] {}},
      {"unchanged", [] {}},
      {"a note saved again", [&] { ASSERT_TRUE(local_put_note(session, "a", note("a", "Alpha 2", "<p>x</p>"))); }},
      {"a note added", [&] { ASSERT_TRUE(local_put_note(session, "c", note("c", "Gamma", ""))); }},
      {"a note deleted", [&] { ASSERT_TRUE(local_delete_note(session, "b")); }},
      {"a broken file mended by hand", [&] { write_bytes(notes / "broken.json", note("broken", "Mended", "")); }},
      {"a note edited by hand to the same size and an older time",
       [&] {
         write_bytes(notes / "c.json", note("c", "Delta", ""));
         set_mtime(notes / "c.json", 1'000'000);
       }},
      {"a sync tool's copy of a note", [&] { write_bytes(notes / "c (1).json", note("c", "Copy of Delta", "")); }},
      {"the note itself gone, its copy standing in", [&] { fs::remove(notes / "c.json"); }},
      {"the meta file changed", [&] { ASSERT_TRUE(local_put_meta(session, R"({"version":1,"notebooks":[]})")); }},
      {"the index damaged", [&] { write_bytes(*local_index_file(), "quillberry local index 1\n12\tgarbage"); }},
      {"the index from another version", [&] { write_bytes(*local_index_file(), "something else\n"); }},
      {"the index gone", [&] { fs::remove(*local_index_file()); }},
      {"the notes folder gone", [&] { fs::remove_all(notes); }},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(sorted(headers()), sorted(expected(home.local()))) << step.what;
  }
  // Derived, and kept where no export, backup or note scan looks.
  EXPECT_TRUE(fs::exists(*local_index_file()));
  EXPECT_NE(local_index_file()->parent_path(), home.local());
  for (const auto& file : files_below(home.local())) EXPECT_EQ(file.find("index"), std::string::npos) << file;
}

TEST(LocalIndex, ReadsOnlyTheNotesThatChanged) {
  TempHome home;
  ASSERT_TRUE(local_put_note(session, "a", note("a", "Alpha", "")));
  ASSERT_TRUE(local_put_note(session, "b", note("b", "Beta", "")));
  ASSERT_EQ(headers()["notes"].size(), 2u);

  // A header planted in the index for an unchanged file is what comes back: the file itself
  // was not read. Once the file changes, it is read again.
  const fs::path index = *local_index_file();
  std::string text = read_bytes(index);
  const auto at = text.find("\"Alpha\"");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 7, "\"Plant\"");
  write_bytes(index, text);
  auto titles = [] {
    std::vector<std::string> out;
    const Json now = headers();
    for (const Json& n : now["notes"]) out.push_back(n["title"]);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(titles(), (std::vector<std::string>{"Beta", "Plant"}));
  set_mtime(home.local() / "notes" / "a.json", 2'000'000);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Alpha", "Beta"}));
}

TEST(LocalIndex, LeavesAStoreItCannotShowToTheFullLoad) {
  TempHome home;
  // No store yet: the full load makes the welcome note.
  EXPECT_EQ(headers(), nullptr);
  EXPECT_FALSE(fs::exists(home.data()));
  // A meta file that does not parse is the full load's to set aside; it stays as it is here.
  write_bytes(home.local() / "meta.json", "{\"version\":");
  EXPECT_EQ(headers(), nullptr);
  EXPECT_EQ(read_bytes(home.local() / "meta.json"), "{\"version\":");
  EXPECT_FALSE(fs::exists(*local_index_file()));
}

}  // namespace
