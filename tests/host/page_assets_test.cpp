// The page's files as the web view receives them: the document, the style sheet and the
// bundled script, each under its own key with the right media type, and nothing else.
#ifdef QB_HAVE_APP
#include "app/page_assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(PageAssets, ServesTheDocumentTheStyleSheetAndTheBundleByteForByte) {
  const std::pair<const char*, fs::path> served[] = {
      {"/index.html", fs::path(QB_PAGE_DIR_PATH) / "index.html"},
      {"/styles.css", fs::path(QB_PAGE_DIR_PATH) / "styles.css"},
      {"/main.js", fs::path(QB_PAGE_BUNDLE_PATH)},
  };
  for (const auto& [key, file] : served) {
    const std::string bytes = read_file(file);
    ASSERT_FALSE(bytes.empty()) << file;
    auto asset = find_page_asset(key);
    ASSERT_TRUE(asset) << key;
    EXPECT_EQ(asset->bytes, bytes) << key;
  }
}

// The bundle holds every module: a module served on its own would be a second copy with its
// own state, so the sources of the page answer nothing, wherever they live.
TEST(PageAssets, ModulesAreNotServedOnTheirOwn) {
  for (const auto& entry : fs::recursive_directory_iterator(QB_PAGE_DIR_PATH)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".js") continue;
    const std::string rel = fs::relative(entry.path(), QB_PAGE_DIR_PATH).generic_string();
    if (rel == "main.js") continue;
    EXPECT_FALSE(find_page_asset("/" + rel)) << rel;
  }
  EXPECT_NE(read_file(QB_PAGE_BUNDLE_PATH), read_file(fs::path(QB_PAGE_DIR_PATH) / "main.js"));
}

TEST(PageAssets, AnswersOnlyPlainKeys) {
  for (const char* key : {"", "/", "//index.html", "/index.html/", "/../CMakeLists.txt", "/./index.html", "/nothere.js",
                          "/INDEX.HTML", "index.html", "/index.html?x=1", "/.hidden"}) {
    EXPECT_FALSE(find_page_asset(key)) << key;
  }
}

TEST(PageAssets, MediaTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/main.js", "text/javascript"}, {"/index.html", "text/html"}, {"/styles.css", "text/css"},
      {"/logo.svg", "image/svg+xml"},  {"/icon.png", "image/png"},   {"/blob", "application/octet-stream"},
  };
  for (auto [path, mime] : cases) EXPECT_EQ(mime_for(path), mime) << path;
}
#endif
