// The page's files as the web view receives them: every file of the page folder under its
// own key with the right media type, and nothing else.
#ifdef QB_HAVE_APP
#include "app/page_assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(PageAssets, ServesEveryPageFileByteForByte) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(QB_PAGE_DIR_PATH)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const std::string key = "/" + entry.path().filename().string();
    auto asset = find_page_asset(key);
    ASSERT_TRUE(asset) << key;
    EXPECT_EQ(asset->bytes, bytes) << key;
    ++files;
  }
  EXPECT_GT(files, 0);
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
