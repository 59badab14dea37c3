/*
 * Checks export_local_store, which makes a fresh "Quillberry export <label>" folder in the
 * downloads folder. The folder holds index.html, the notes' pages and "Quillberry backup.zip", an
 * archive of the local store's files; the label first passes through export_label. The archive is
 * read back by unzip, by Python's zipfile and by the page's own reader in page/keep.js, and each
 * must return what was stored. The last cases run the local_export command the way the page calls
 * it, including its failures.
 */
#include "storage/export.hpp"

#include <gtest/gtest.h>

#include <map>

#include "kit.hpp"
#include "util/codec.hpp"

namespace {

using kit::files_below;
using kit::have_program;
using kit::read_bytes;
using kit::run_process;
using kit::TempHome;
using kit::write_bytes;
namespace fs = std::filesystem;

// Every entry of the archive as [name, base64 of its bytes], read by Python's zipfile
// after its own CRC check of every entry.
Json python_listing(const fs::path& archive) {
  // testzip returns None only when every entry's CRC matches.
  const char* script = R"(
import base64, json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(json.dumps([[i.filename, base64.b64encode(z.read(i)).decode()] for i in z.infolist()]))
)";
  const auto py = run_process({"python3", "-c", script, archive.string()});
  EXPECT_EQ(py.status, 0) << py.err;
  // A null Json on failure makes the caller's comparison fail instead of parsing empty output.
  return py.status == 0 ? Json::parse(py.out) : Json();
}

// Only ASCII letters, digits and "-" survive. "a b/c:d.e_f" loses its space, slash, colon, dot and
// underscore to give "abcdef", the é of "café-1" goes, and 25 x's are cut to 20.
TEST(Export, LabelsKeepTheirFirstTwentyPlainCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"2025-03-07", "2025-03-07"},
      {"a b/c:d.e_f", "abcdef"},
      {"", ""},
      {std::string(25, 'x'), std::string(20, 'x')},
      {"caf\xc3\xa9-1", "caf-1"},
      {"../..", ""},
  };
  for (const auto& [label, reduced] : cases) EXPECT_EQ(export_label(label), reduced) << label;
}

TEST(Export, OneNoteGivesTheArchiveTheIndexAndOnePage) {
  if (!have_program("python3") || !have_program("unzip")) GTEST_SKIP() << "python3 and unzip are needed";
  TempHome home;
  // With no notebooks in meta.json, the note's page lands under "Notes".
  write_bytes(home.local() / "meta.json", R"({"version":1,"notebooks":[]})");
  write_bytes(home.local() / "notes" / "n1.json", R"({"object_id":"n1","title":"Hello","content":"<p>Hi</p>"})");

  const auto folder = export_local_store(home.local(), home.downloads(), "2025-03-07");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, home.downloads() / "Quillberry export 2025-03-07");
  EXPECT_EQ(files_below(*folder),
            (std::vector<std::string>{"Notes/Hello.html", "Quillberry backup.zip", "index.html"}));
  EXPECT_NE(read_bytes(*folder / "index.html").find("<p>1 notes. "), std::string::npos);

  const auto unzip = run_process({"unzip", "-t", (*folder / "Quillberry backup.zip").string()});
  EXPECT_EQ(unzip.status, 0) << unzip.out;
  EXPECT_EQ(
      python_listing(*folder / "Quillberry backup.zip"),
      Json::parse(
          R"([["meta.json","eyJ2ZXJzaW9uIjoxLCJub3RlYm9va3MiOltdfQ=="],)"
          R"(["notes/n1.json","eyJvYmplY3RfaWQiOiJuMSIsInRpdGxlIjoiSGVsbG8iLCJjb250ZW50IjoiPHA+SGk8L3A+In0="]])"));
}

TEST(Export, ArchiveHoldsEveryVisibleFileSortedByteWise) {
  if (!have_program("python3")) GTEST_SKIP() << "python3 is needed";
  TempHome home;
  const fs::path local = home.local();
  std::string binary;
  // All 256 byte values, from 255 down to 0.
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(255 - i);
  // Files that do not parse (the broken meta copy, bad.json) and an empty file are archived as
  // they are. Byte-wise order puts "Zed" before "a1", and "f-2" before "f1" since '-' (0x2D) sorts
  // below '1' (0x31).
  const std::map<std::string, std::string> stored = {
      {"meta.json", "{}"},
      {"meta.json.broken-1700000000", "{\"trunc"},
      {"notes/Zed.json", "{\"title\":\"Zed\"}"},
      {"notes/a1.json", "{\"title\":\"a1\"}"},
      {"notes/bad.json", "{"},
      {"files/a1/f1", binary},
      {"files/a1/f-2", ""},
  };
  for (const auto& [name, bytes] : stored) write_bytes(local / name, bytes);
  // Hidden names, the atomic writer's temporaries among them, never reach a backup.
  write_bytes(local / "notes" / ".a1.json.0011223344556677.tmp", "{half");
  write_bytes(local / ".hidden" / "x", "x");
  write_bytes(local / "files" / ".trash" / "y", "y");

  const auto folder = export_local_store(local, home.downloads(), "x");
  ASSERT_TRUE(folder) << folder.error();
  const Json listing = python_listing(*folder / "Quillberry backup.zip");
  std::vector<std::string> names;
  for (const Json& entry : listing) {
    names.push_back(entry[0]);
    // stored.at throws for any name not written above, so a hidden file that reached the archive
    // fails the case.
    EXPECT_EQ(entry[1], base64_encode(stored.at(entry[0])));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"files/a1/f-2", "files/a1/f1", "meta.json", "meta.json.broken-1700000000",
                                             "notes/Zed.json", "notes/a1.json", "notes/bad.json"}));
}

// The page restores from the archive with its own zip reader; it must read back every byte.
TEST(Export, ThePagesZipReaderReadsTheBackupBack) {
  if (!have_program("node")) GTEST_SKIP() << "node is needed";
  TempHome home;
  std::string binary;
  // A 70000-byte file of repeating bytes, stored next to an empty file.
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>(i * 7);
  const std::map<std::string, std::string> stored = {
      {"meta.json", R"({"version":1})"},
      {"notes/n1.json", R"({"title":"caf\u00e9"})"},
      {"files/n1/f1", binary},
      {"files/n1/f2", ""},
  };
  for (const auto& [name, bytes] : stored) write_bytes(home.local() / name, bytes);
  const auto folder = export_local_store(home.local(), home.downloads(), "x");
  ASSERT_TRUE(folder) << folder.error();

  // With -e, process.argv[1] is the first extra argument (keep.js as a file URL) and argv[2] is
  // the archive; each entry prints as [name, size, base64].
  const std::string script = R"(
import { openAsBlob } from "node:fs";
const { unzip } = await import(process.argv[1]);
const file = await openAsBlob(process.argv[2]);
file.name = "Quillberry backup.zip";
const out = [];
for (const e of await unzip(file)) {
  const bytes = Buffer.from(await (await e.blob()).arrayBuffer());
  out.push([e.name, e.size, bytes.toString("base64")]);
}
console.log(JSON.stringify(out));
)";
  const auto node = run_process({"node", "--input-type=module", "-e", script,
                                 "file://" + (kit::source_dir() / "page" / "keep.js").string(),
                                 (*folder / "Quillberry backup.zip").string()});
  ASSERT_EQ(node.status, 0) << node.err;
  Json expected = Json::array();
  // The map iterates in key order, so the reader must return the entries in that order with equal
  // sizes and bytes.
  for (const auto& [name, bytes] : stored) expected.push_back({name, bytes.size(), base64_encode(bytes)});
  EXPECT_EQ(Json::parse(node.out), expected);
}

// A plain file already holds the "(2)" name, so the exports take the bare name, then "(3)" and
// "(4)"; the file is left alone.
TEST(Export, EachExportMakesANewFolder) {
  TempHome home;
  write_bytes(home.local() / "notes" / "n1.json", R"({"title":"One"})");
  write_bytes(home.downloads() / "Quillberry export day (2)", "a file in the way");
  const std::string expected[] = {"Quillberry export day", "Quillberry export day (3)", "Quillberry export day (4)"};
  for (const std::string& name : expected) {
    const auto folder = export_local_store(home.local(), home.downloads(), "day");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->filename(), name);
  }
  EXPECT_EQ(read_bytes(home.downloads() / "Quillberry export day (2)"), "a file in the way");
  // A label of spaces reduces to nothing, leaving the trailing space after "export".
  const auto unlabelled = export_local_store(home.local(), home.downloads(), "  ");
  ASSERT_TRUE(unlabelled);
  EXPECT_EQ(unlabelled->filename(), "Quillberry export ");
}

// meta.json is there but the only note does not parse, so there is nothing to export and the
// downloads folder is never created.
TEST(Export, NoNotesCreatesNothing) {
  TempHome home;
  write_bytes(home.local() / "meta.json", "{}");
  write_bytes(home.local() / "notes" / "bad.json", "{");
  const fs::path downloads = home.root() / "not yet";
  const auto folder = export_local_store(home.local(), downloads, "x");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "There are no notes to export yet");
  EXPECT_FALSE(fs::exists(downloads));
}

// Through host-call: the command as the page calls it, with the real Downloads lookup.
TEST(ExportCommand, ExportsIntoTheUsersDownloadsFolder) {
  TempHome home;
  // Replies come back in call order: the first export fails for want of a note, and the third
  // succeeds after local_put_note adds one.
  const auto replies = home.host_call({
      {{"cmd", "local_export"}, {"args", {{"label", "2025-03-07"}}}},
      {{"cmd", "local_put_note"}, {"args", {{"id", "n1"}, {"json", R"({"title":"T"})"}}}},
      {{"cmd", "local_export"}, {"args", {{"label", "2025-03-07"}}}},
  });
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], Json({{"error", "There are no notes to export yet"}}));
  EXPECT_EQ(replies[2], Json({{"ok", (home.downloads() / "Quillberry export 2025-03-07").string()}}));
}

TEST(ExportCommand, RefusedWritesReportTheirStepAndLeaveNoBrokenBackup) {
  TempHome home;
  write_bytes(home.local() / "notes" / "n1.json", R"({"title":"T"})");
  write_bytes(home.local() / "files" / "n1" / "f1", "unreadable");
  // An attachment that cannot be read fails the archive step. The error names that step, and the
  // archive is removed, so the folder is left without files.
  fs::permissions(home.local() / "files" / "n1" / "f1", fs::perms::none);
  EXPECT_EQ(home.call("local_export", {{"label", "a"}}, true),
            Json({{"error", "Could not write the backup: Permission denied"}}));
  // The folder stays as far as it got, but a truncated archive is not left to pass for a backup.
  EXPECT_EQ(files_below(home.downloads()), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_directory(home.downloads() / "Quillberry export a"));

  // With Downloads read-only, making the export folder fails, and the error reads "Could not
  // export".
  fs::permissions(home.downloads(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(home.call("local_export", {{"label", "b"}}, true),
            Json({{"error", "Could not export: Permission denied"}}));
}

}  // namespace
