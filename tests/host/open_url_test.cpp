// open_url through host-call, with a fake default handler registered the freedesktop way
// (a .desktop file and mimeapps.list in a throw-away home) that records what it was given.
#include "storage/open_url.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "kit.hpp"

namespace fs = std::filesystem;

namespace {

using kit::PrivateKeyring;

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(OpenUrl, OnlyWebAndMailLinksReachTheDefaultHandlerAsGiven) {
  auto k = PrivateKeyring::start();
  if (!k) GTEST_SKIP() << "needs dbus-daemon and gnome-keyring-daemon for a throw-away session";
  const fs::path home = k->home();
  const fs::path record = home / "opened.txt";
  const fs::path script = home / "record.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(home / "data" / "applications");
  std::ofstream(home / "data" / "applications" / "recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n";
  std::ofstream(home / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=recorder.desktop\n"
         "x-scheme-handler/https=recorder.desktop\nx-scheme-handler/mailto=recorder.desktop\n";
  auto env = k->env();
  // Only the throw-away home's handlers count, not whatever the machine has installed.
  env["XDG_DATA_DIRS"] = (home / "none").string();
  env["XDG_CONFIG_DIRS"] = (home / "none").string();
  env["XDG_CURRENT_DESKTOP"] = std::nullopt;

  const std::vector<std::string> opened = {"HTTPS://Example.COM/Path?Q=1#Top", "http://a",
                                           "mailto:someone@example.com?subject=Hi", "MailTo:x@y.example"};
  const std::vector<std::string> refused = {
      "file:///etc/passwd",  "javascript:alert(1)", "/home/me/notes.txt", "",
      " http://example.com", "http:/example.com",   "ftp://example.com",  "mailto",
      "data:text/html,hi",   "smb://nas/share"};
  std::string input;
  for (const auto& url : opened) input += to_json_text({{"cmd", "open_url"}, {"args", {{"url", url}}}}) + "\n";
  for (const auto& url : refused) input += to_json_text({{"cmd", "open_url"}, {"args", {{"url", url}}}}) + "\n";
  const auto r = kit::run_process({kit::host_call_path().string()}, input, env);
  std::istringstream replies(r.out);
  std::vector<Json> got;
  for (std::string line; std::getline(replies, line);) got.push_back(Json::parse(line));
  ASSERT_EQ(got.size(), opened.size() + refused.size()) << r.err;
  for (std::size_t i = 0; i < opened.size(); ++i) EXPECT_EQ(got[i], Json({{"ok", nullptr}})) << opened[i];
  for (std::size_t i = 0; i < refused.size(); ++i)
    EXPECT_EQ(got[opened.size() + i], Json({{"error", "Only web and mail links can be opened"}})) << refused[i];

  // The handler runs on its own; wait for it to have written, not for any set time.
  for (int i = 0; i < 200 && lines_of(record).size() < opened.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto seen = lines_of(record);
  auto want = opened;
  std::sort(seen.begin(), seen.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(seen, want);
}

}  // namespace
