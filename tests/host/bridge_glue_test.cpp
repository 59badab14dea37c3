// What the host tells the page about itself: a normal start never announces automation, so
// the page never offers the tests' read-only view outside a test run.
#ifdef QB_HAVE_APP
#include "app/bridge_glue.hpp"

#include <gtest/gtest.h>

TEST(BridgeGlue, OnlyAStartUnderAutomationSaysSo) {
  const std::string normal = app_info_script(false);
  const std::string tested = app_info_script(true);
  EXPECT_EQ(normal.find("automation"), std::string::npos) << normal;
  EXPECT_NE(tested.find(", automation: true })"), std::string::npos) << tested;
  // Both describe the same program.
  EXPECT_EQ(tested.substr(0, tested.find(", automation")), normal.substr(0, normal.size() - 3));
}
#endif
