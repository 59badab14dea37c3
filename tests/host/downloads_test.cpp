/*
 * Tests saving into the downloads folder. The given name is cut to a visible last component, an
 * optional folder becomes one sub-folder or none, and repeated names are numbered. Existing files
 * and links are never written through, simultaneous saves of one name get different files, and
 * failures return the system's error text. A streamed DownloadFile stays under a hidden name until
 * publish, which picks a free name at that moment.
 */
#include "storage/downloads.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "kit.hpp"

namespace {

using kit::files_below;
using kit::read_bytes;
using kit::TempHome;
using kit::write_bytes;
namespace fs = std::filesystem;

// Returns the saved path relative to the downloads folder, or "error: " plus the message, so each
// case compares a single string.
std::string saved_as(const TempHome& home, std::string_view name, std::optional<std::string_view> folder,
                     std::string_view bytes = "x") {
  const auto r = save_into_downloads(home.downloads(), name, folder, bytes);
  return r ? fs::relative(*r, home.downloads()).string() : "error: " + r.error();
}

TEST(Downloads, RepeatedNamesGetANumberBeforeTheLastExtension) {
  TempHome home;
  // All saves share one home, so earlier saves hold the name. The number goes before the last
  // extension only: archive.tar.gz becomes archive.tar (2).gz. PHOTO.jpg gets its own name, so
  // names are compared case-sensitively.
  const struct {
    const char* name;
    const char* expected;
  } saves[] = {
      {"photo.jpg", "photo.jpg"},
      {"photo.jpg", "photo (2).jpg"},
      {"photo.jpg", "photo (3).jpg"},
      {"archive.tar.gz", "archive.tar.gz"},
      {"archive.tar.gz", "archive.tar (2).gz"},
      {"README", "README"},
      {"README", "README (2)"},
      {"PHOTO.jpg", "PHOTO.jpg"},
  };
  for (const auto& s : saves) EXPECT_EQ(saved_as(home, s.name, std::nullopt), s.expected) << s.name;
}

TEST(Downloads, NamesAreReducedToTheirLastComponentAndNeverHidden) {
  const struct {
    std::string name;
    const char* expected;
  } cases[] = {
      {"a/b/c.txt", "c.txt"},
      {"../../etc/passwd", "passwd"},
      {"/abs/file.pdf", "file.pdf"},
      {".bashrc", "attachment"},
      {"dir/.profile", "attachment"},
      {"", "attachment"},
      {"..", "attachment"},
      {"a/..", "attachment"},
      {"notes/", "notes"},
      {"x/./", "x"},
      {"back\\slash.txt", "back\\slash.txt"},
      {std::string("a\0b.txt", 7), "a_b.txt"},
  };
  // Each case gets a fresh home, and the file count shows that nothing else was created, such as
  // folders from "a/b/c.txt".
  for (const auto& c : cases) {
    TempHome home;
    EXPECT_EQ(saved_as(home, c.name, std::nullopt), c.expected) << c.name;
    EXPECT_EQ(files_below(home.root()).size(), 1u + 1u) << "only user-dirs.dirs and the saved file";
  }
}

TEST(Downloads, FolderBecomesOneHarmlessSubFolderOrNone) {
  const struct {
    std::optional<std::string> folder;
    const char* expected;
  } cases[] = {
      {std::nullopt, "f.txt"}, {"Trip", "Trip/f.txt"}, {"  Trip: Rome\t", "Trip_ Rome/f.txt"},
      {"a/b", "a_b/f.txt"},    {"a\\b", "a_b/f.txt"},  {std::string("a\0b", 3), "a_b/f.txt"},
      {"../x", "f.txt"},       {"..", "f.txt"},        {".hidden", "f.txt"},
      {"  ", "f.txt"},         {"", "f.txt"},          {"/etc", "_etc/f.txt"},
  };
  for (const auto& c : cases) {
    TempHome home;
    // Converts the owned string to a view, so an embedded NUL survives.
    const std::optional<std::string_view> folder = c.folder ? std::optional<std::string_view>(*c.folder) : std::nullopt;
    EXPECT_EQ(saved_as(home, "f.txt", folder), c.expected) << (c.folder ? *c.folder : "(none)");
  }
}

TEST(Downloads, ExistingFilesAndLinksAreNeverWrittenThrough) {
  TempHome home;
  write_bytes(home.downloads() / "photo.jpg", "old");
  // A link planted under the name must not carry the new bytes anywhere else.
  fs::create_symlink(home.root() / "elsewhere", home.downloads() / "photo (2).jpg");
  // "photo (2).jpg" exists as a dangling link, so the save skips to (3) instead of writing through
  // the link.
  EXPECT_EQ(saved_as(home, "photo.jpg", std::nullopt, "new"), "photo (3).jpg");
  EXPECT_EQ(read_bytes(home.downloads() / "photo.jpg"), "old");
  EXPECT_EQ(read_bytes(home.downloads() / "photo (3).jpg"), "new");
  EXPECT_FALSE(fs::exists(home.root() / "elsewhere"));
}

TEST(Downloads, SimultaneousSavesOfOneNameGetDifferentFiles) {
  TempHome home;
  std::vector<std::thread> threads;
  // Eight threads race on one name, and all eight contents must appear exactly once, so no save
  // overwrote another.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { save_into_downloads(home.downloads(), "a.txt", std::nullopt, std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  const auto files = files_below(home.downloads());
  EXPECT_EQ(files.size(), 8u);
  std::string all;
  for (const auto& f : files) all += read_bytes(home.downloads() / f);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, "01234567");
}

TEST(Downloads, AFolderInTheWayFailsWithTheSystemsText) {
  TempHome home;
  // A file named Trip sits where the folder should be, so the save fails with the system's text
  // for that error.
  write_bytes(home.downloads() / "Trip", "a file, not a folder");
  const auto r = save_into_downloads(home.downloads(), "f.txt", "Trip", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory");
}

TEST(Downloads, ReadOnlyDownloadsFailsAndCreatesNothing) {
  TempHome home;
  // Stores a note file from base64 data before the downloads folder is made read-only.
  const auto put = home.call("local_file_put", {{"noteId", "n1"}, {"fileId", "f1"}, {"data", "aGk="}});
  ASSERT_EQ(put, Json({{"ok", nullptr}}));
  fs::permissions(home.downloads(), fs::perms::owner_read | fs::perms::owner_exec);
  const Json args = {{"noteId", "n1"}, {"fileId", "f1"}, {"name", "a.txt"}, {"save", true}};
  EXPECT_EQ(home.call("local_file_get", args, true), Json({{"error", "Permission denied"}}));
  Json in_folder = args;
  in_folder["folder"] = "Trip";
  EXPECT_EQ(home.call("local_file_get", in_folder, true), Json({{"error", "Permission denied"}}));
  // Neither the file nor the Trip folder was created.
  EXPECT_TRUE(fs::is_empty(home.downloads()));
}

// A save whose bytes come in pieces exists only under a hidden name until it is whole; a
// save given up half-way (a failed download) leaves nothing a user could take for the file.
TEST(Downloads, AStreamedSaveAppearsWholeOrNotAtAll) {
  TempHome home;
  write_bytes(home.root() / "source.bin", "from a file");
  {
    // Destroyed at the end of this block without publish, which removes the hidden partial file
    // and leaves the downloads folder empty.
    auto given_up = DownloadFile::create(home.downloads(), "photo.jpg", "Trip");
    ASSERT_TRUE(given_up) << given_up.error();
    ASSERT_TRUE(given_up->write("half"));
    EXPECT_TRUE(files_below(home.downloads() / "Trip").front().starts_with(".photo.jpg."));
  }
  EXPECT_TRUE(files_below(home.downloads()).empty());

  auto whole = DownloadFile::create(home.downloads(), "photo.jpg", "Trip");
  ASSERT_TRUE(whole);
  ASSERT_TRUE(whole->write("bytes "));
  const int from = ::open((home.root() / "source.bin").c_str(), O_RDONLY);
  // copy_from appends the bytes read from an open descriptor after those already written.
  ASSERT_TRUE(whole->copy_from(from));
  ::close(from);
  // Another file takes the name between create and publish, so publish picks photo (2).jpg at that
  // moment.
  write_bytes(home.downloads() / "Trip" / "photo.jpg", "taken meanwhile");
  const auto path = whole->publish();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, home.downloads() / "Trip" / "photo (2).jpg");
  EXPECT_EQ(read_bytes(*path), "bytes from a file");
  EXPECT_EQ(files_below(home.downloads()), (std::vector<std::string>{"Trip/photo (2).jpg", "Trip/photo.jpg"}));
}

}  // namespace
