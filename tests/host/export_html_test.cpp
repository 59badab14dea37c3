/*
 * Checks the HTML export. html_escape prepares page text, safe_name turns a title into a file or
 * folder name, and UsedNames::unique_name keeps apart names that clash. write_html_copy lays a
 * LocalStore out under an output folder: a folder per notebook, plus "Notes" and "Recycle bin"; a
 * page per note; a "<page> files" folder of attachments; and a root index.html. The whole-export
 * case compares pages byte for byte with fixture files.
 */
#include "storage/export_html.hpp"

#include <gtest/gtest.h>

#include "kit.hpp"

namespace {

using kit::files_below;
using kit::read_bytes;
using kit::TempHome;
using kit::write_bytes;
namespace fs = std::filesystem;

fs::path fixture(const char* name) { return kit::source_dir() / "tests" / "fixtures" / "export" / name; }

// Escaping "&" first is what turns "&lt;" into "&amp;lt;" rather than keeping it as an entity;
// apostrophes and non-ASCII bytes pass through unchanged.
TEST(ExportHtml, EscapesOnlyTheFourCharactersAndAmpersandFirst) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"<script>alert(\"x\")</script>", "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
      {"&lt;", "&amp;lt;"},
      {"it's 'fine' caf\xc3\xa9", "it's 'fine' caf\xc3\xa9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(html_escape(c.in), c.out);
}

TEST(ExportHtml, SafeNames) {
  const std::string cjk = "\xe7\xad\x86";  // one CJK character, 3 bytes
  std::string hundred_cjk;
  for (int i = 0; i < 100; ++i) hundred_cjk += cjk;
  const struct {
    std::string title, name;
  } cases[] = {
      {"Groceries", "Groceries"},
      {"a/b:c", "a_b_c"},
      {"\"#%*/:<>?\\|", "___________"},
      {std::string("tab\there\0nul\x7f\xc2\x85", 15), "tab_here_nul__"},
      {"  ..  . hidden . ", "hidden ."},
      {". .x", "x"},
      {" . . ", "Untitled"},
      {"...", "Untitled"},
      {"", "Untitled"},
      {"\xe3\x80\x80wide space\xe3\x80\x80", "wide space"},
      {std::string(101, 'x'), std::string(100, 'x')},
      {std::string(99, 'x') + " y", std::string(99, 'x')},
      // 100 characters but 300 bytes: cut to 66 whole characters so a suffix and ".html" still fit.
      {hundred_cjk, hundred_cjk.substr(0, 66 * 3)},
      {"caf\xc3\xa9 \xf0\x9f\x8d\xb0", "caf\xc3\xa9 \xf0\x9f\x8d\xb0"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_name(c.title), c.name) << c.title;
}

// Names clash lower-cased, non-ASCII letters included ("Été" against "été"), and the suffix keeps
// the new name's case: "PLAN" gets " (3)", and "Plan (2)" meets the earlier "plan (2)", so it
// becomes "Plan (2) (2)".
TEST(ExportHtml, UniqueNamesCompareLowerCased) {
  UsedNames used;
  const std::pair<std::string, std::string> steps[] = {
      {"Plan", "Plan"},
      {"plan", "plan (2)"},
      {"PLAN", "PLAN (3)"},
      {"Plan (2)", "Plan (2) (2)"},
      {"\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9 (2)"},
  };
  for (const auto& [name, chosen] : steps) EXPECT_EQ(used.unique_name(name), chosen);
}

// The content wraps the raw title in a paragraph, so any markup in the title reaches the content
// unescaped.
Json note(const char* id, const char* parent, const char* title) {
  return {{"object_id", id}, {"parent_id", parent}, {"title", title}, {"content", "<p>" + std::string(title) + "</p>"}};
}

// The pages are compared byte for byte against hand-assembled files.
TEST(ExportHtml, PagesAndIndexMatchTheGoldenFiles) {
  TempHome home;
  const fs::path root = home.local();
  write_bytes(root / "files" / "n1" / "f1", "JPEGDATA");
  write_bytes(root / "files" / "n1" / "f2", "PDF");
  write_bytes(root / "files" / "n2" / "f9", "locked picture");
  // This file sits just outside the note folders; the expected listing shows that the "../evil"
  // attachment key copies nothing.
  write_bytes(root / "evil", "outside the note's folder");

  LocalStore store;
  // nb2 has an empty title and nb3 is titled like the index page; the listing puts nb2's note
  // under "Notes" and names nb3's folder "index.html (2)".
  store.meta = Json::parse(R"({"version":1,"notebooks":[{"object_id":"nb1","title":"Work <&> \"Q\""},
      {"object_id":"nb2","title":""},{"object_id":"nb3","title":"index.html"}]})");
  Json n1 = note("n1", "nb1", " Plan <script>alert(\"x\")</script> ");
  n1["tag"] = Json::parse(R"(["a&b","<t>",5,"c"])");
  // r1 appears twice and points at f1, which is on disk; r2 points at f3, whose file is missing.
  n1["content"] =
      R"(<p>Hi <img ref="r1" src="webman/3rdparty/NoteStation/images/transparent.gif"> and <img ref="r2">, again <img ref="r1"></p>)";
  n1["attachment"] = Json::parse(R"({"f2":{"name":"doc?.pdf"},"f1":{"name":"a&b.jpg","ref":"r1"},
      "f3":{"name":"gone.png","ref":"r2"},"../evil":{"name":"evil"}})");
  Json n2 = note("n2", "nb1", "plan <script>alert(\"x\")</script>");
  // A locked note still gets a page, but its attachment f9 is not copied.
  n2["encrypt"] = true;
  n2["tag"] = Json::array();
  n2["attachment"] = Json::parse(R"({"f9":{"name":"secret.png"}})");
  Json n5 = note("n5", "nb1", "Old");
  n5["recycle"] = true;
  // n4 names a notebook that does not exist and has a title of only dots and spaces; together with
  // n3 it fills "Notes" as "Untitled" and "Untitled (2)".
  store.notes =
      Json::array({n1, note("n3", "nb2", ""), n2, note("n4", "gone", " ... "), n5, note("n6", "nb3", "Contents")});

  const fs::path out = home.downloads() / "export";
  fs::create_directories(out);
  const auto written = write_html_copy(root, store, out);
  ASSERT_TRUE(written) << written.error();

  EXPECT_EQ(files_below(out), (std::vector<std::string>{
                                  "Notes/Untitled (2).html",
                                  "Notes/Untitled.html",
                                  "Recycle bin/Old.html",
                                  "Work _&_ _Q_/Plan _script_alert(_x_)__script_ files/a&b.jpg",
                                  "Work _&_ _Q_/Plan _script_alert(_x_)__script_ files/doc_.pdf",
                                  "Work _&_ _Q_/Plan _script_alert(_x_)__script_.html",
                                  "Work _&_ _Q_/plan _script_alert(_x_)__script_ (2).html",
                                  "index.html",
                                  "index.html (2)/Contents.html",
                              }));
  EXPECT_EQ(read_bytes(out / "index.html"), read_bytes(fixture("index.html")));
  EXPECT_EQ(read_bytes(out / "Work _&_ _Q_/Plan _script_alert(_x_)__script_.html"), read_bytes(fixture("plan.html")));
  EXPECT_EQ(read_bytes(out / "Work _&_ _Q_/plan _script_alert(_x_)__script_ (2).html"),
            read_bytes(fixture("encrypted.html")));
  EXPECT_EQ(read_bytes(out / "Work _&_ _Q_/Plan _script_alert(_x_)__script_ files/a&b.jpg"), "JPEGDATA");
  EXPECT_EQ(read_bytes(out / "Notes/Untitled.html").find("<title>Untitled</title>") != std::string::npos, true);
}

TEST(ExportHtml, AnExistingPageIsNeverOverwritten) {
  TempHome home;
  LocalStore store;
  store.notes = Json::array({note("n1", "x", "Same")});
  const fs::path out = home.downloads() / "export";
  write_bytes(out / "Notes" / "Same.html", "precious");
  const auto written = write_html_copy(home.local(), store, out);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Could not export: File exists");
  EXPECT_EQ(read_bytes(out / "Notes" / "Same.html"), "precious");
}

}  // namespace
