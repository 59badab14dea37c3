// The file name "Print to File" suggests for a note: the note's title, made safe to be a
// file name in the folder the dialog shows.
#ifdef QB_HAVE_APP
#include <gtest/gtest.h>

#include "app/printing.hpp"

TEST(PrintFileName, TitleBecomesASafeFileName) {
  const std::pair<std::string, std::string> cases[] = {
      {"Groceries", "Groceries"},
      {"Trip 2025/26: plan", "Trip 2025-26: plan"},  // no sub-folder
      {"../../.bashrc", "-..-.bashrc"},              // no way out of the folder, not hidden
      {"..", "Note"},
      {"  \t ", "Note"},
      {"", "Note"},
      {"line\nbreak\ttab", "line break tab"},
      {"Café ☕ notes", "Café ☕ notes"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},  // invalid UTF-8 is replaced, not passed on
      {std::string(300, 'a'), std::string(120, 'a')},
      {std::string(200, 'e') + "\xc3\xa9", std::string(120, 'e')},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(print_file_name(title), name) << title;
}

TEST(PrintFileName, LengthCountsCharactersNotBytes) {
  std::string title;
  for (int i = 0; i < 130; ++i) title += "\xc3\xa9";  // é
  const std::string name = print_file_name(title);
  EXPECT_EQ(name.size(), 240u);
  EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr));
}
#endif
