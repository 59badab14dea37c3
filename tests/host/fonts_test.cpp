// Which note fonts are offered, against a private fontconfig configuration that knows only
// the fonts a case puts in its folder (and the system's usual rules for generic names).
#include "desktop/fonts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kit.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu";

Json offered_with(const std::vector<std::string>& font_files) {
  kit::TempDir dir;
  fs::create_directories(dir.path() / "fonts");
  for (const auto& f : font_files) fs::copy_file(kDejaVu / f, dir.path() / "fonts" / f);
  const fs::path conf = dir.path() / "fonts.conf";
  std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                      << "  <dir>" << (dir.path() / "fonts").string() << "</dir>\n"
                      << "  <cachedir>" << (dir.path() / "cache").string() << "</cachedir>\n"
                      << "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n</fontconfig>\n";
  return font_families_with(conf.string());
}

TEST(Fonts, OnlyKindsWithAnInstalledFontAreOffered) {
  if (!fs::exists(kDejaVu / "DejaVuSerif.ttf")) GTEST_SKIP() << "needs fonts-dejavu-core";
  struct Case {
    std::vector<std::string> files;
    Json expected;
  };
  const Case cases[] = {
      {{"DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf"},
       Json{{"sans", "DejaVu Sans"}, {"serif", "DejaVu Serif"}, {"monospace", "DejaVu Sans Mono"}}},
      // fontconfig would answer "serif" and "monospace" with the sans font: not offered.
      {{"DejaVuSans.ttf"}, Json{{"sans", "DejaVu Sans"}, {"serif", nullptr}, {"monospace", nullptr}}},
      {{"DejaVuSerif.ttf"}, Json{{"sans", nullptr}, {"serif", "DejaVu Serif"}, {"monospace", nullptr}}},
      {{}, Json{{"sans", nullptr}, {"serif", nullptr}, {"monospace", nullptr}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offered_with(c.files), c.expected) << ::testing::PrintToString(c.files);
  }
}

}  // namespace
