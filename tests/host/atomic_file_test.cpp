#include "storage/atomic_file.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "kit.hpp"
#include "storage/accounts.hpp"
#include "storage/paths.hpp"
#include "util/codec.hpp"

namespace fs = std::filesystem;

namespace {

// ".<target>.<16 hex digits>.tmp"
bool is_temp_name_of(const std::string& target, const std::string& name) {
  const std::string head = "." + target + ".", tail = ".tmp";
  if (name.size() != head.size() + 16 + tail.size()) return false;
  if (!name.starts_with(head) || !name.ends_with(tail)) return false;
  const auto digits = std::string_view(name).substr(head.size(), 16);
  return std::ranges::all_of(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs the write in a child whose file-size limit is below the payload, so the write stops
// half-way. With `crash` the child dies of SIGXFSZ as a killed process would; otherwise the
// write fails and must report it.
int write_in_limited_child(const fs::path& target, const std::string& payload, bool crash) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, crash ? SIG_DFL : SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto r = write_file_atomically(target, payload);
    _exit(r ? 0 : (r.error().starts_with("Could not save on this device: ") ? 3 : 4));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

TEST(AtomicWrite, ReplacesTheFileAndCreatesMissingFolders) {
  kit::TempDir dir;
  const fs::path target = dir.path() / "a" / "b" / "accounts.json";
  ASSERT_TRUE(write_file_atomically(target, "old"));
  ASSERT_TRUE(write_file_atomically(target, "new"));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"accounts.json"});
}

TEST(AtomicWrite, AFailedOrInterruptedWriteLeavesTheOldFileIntact) {
  kit::TempDir dir;
  const fs::path target = dir.path() / "accounts.json";
  ASSERT_TRUE(write_file_atomically(target, "[\"old\"]"));
  const std::string big(64 * 1024, 'x');

  const int failed = write_in_limited_child(target, big, /*crash=*/false);
  ASSERT_TRUE(WIFEXITED(failed));
  EXPECT_EQ(WEXITSTATUS(failed), 3);
  EXPECT_EQ(slurp(target), "[\"old\"]");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"accounts.json"});  // temp file removed

  const int crashed = write_in_limited_child(target, big, /*crash=*/true);
  ASSERT_TRUE(WIFSIGNALED(crashed));
  EXPECT_EQ(slurp(target), "[\"old\"]");
  // At most one hidden temporary file, named after the target, is left beside it.
  auto names = names_in(dir.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(is_temp_name_of("accounts.json", names[0])) << names[0];
}

TEST(AtomicWrite, RefusesPathsWithoutAFileName) {
  for (const char* bad : {"", "/", "name-only", "/tmp/..", "/tmp/."}) {
    auto r = write_file_atomically(bad, "x");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Bad path") << bad;
  }
}

TEST(AtomicWrite, ReportsAFolderThatCannotBeWritten) {
  kit::TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const auto r = [&] {
    kit::ObeyFilePermissions as_a_user;
    return write_file_atomically(dir.path() / "x.json", "x");
  }();
  fs::permissions(dir.path(), fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not save on this device: Permission denied");
}

// Whole files of every awkward size come back byte for byte, a missing one is "no file",
// and a file whose size the system does not know (procfs says 0) is still read to its end.
TEST(ReadFile, ReadsWholeFilesOfAnySize) {
  kit::TempDir dir;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                                 std::size_t{4097}, std::size_t{65536}, std::size_t{3'000'001}}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    const fs::path file = dir.path() / ("f" + std::to_string(size));
    std::ofstream(file, std::ios::binary) << bytes;
    const auto read = read_file(file);
    ASSERT_TRUE(read && *read) << size;
    EXPECT_EQ(**read, bytes) << size;
  }
  const auto missing = read_file(dir.path() / "none");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  const auto status = read_file("/proc/self/status");
  ASSERT_TRUE(status && *status);
  EXPECT_TRUE((**status).starts_with("Name:"));
  EXPECT_NE((**status).find("VmRSS"), std::string::npos);
  EXPECT_FALSE(read_file(dir.path()));  // a folder is an error, not a file
}

// Written as its pieces arrive, the file takes the target's place only on commit: until
// then readers see the old file, and a writer dropped or aborted half-way (a stopped
// upload) leaves the old file and no trace of the new one.
TEST(AtomicFile, PiecesReplaceTheTargetOnlyWhenCommitted) {
  kit::TempDir dir;
  const fs::path target = dir.path() / "f" / "photo";
  ASSERT_TRUE(write_file_atomically(target, "old"));
  for (const char* ending : {"drop", "abort", "commit"}) {
    {
      auto file = AtomicFile::create(target);
      ASSERT_TRUE(file) << file.error();
      ASSERT_TRUE(file->write("ne"));
      ASSERT_TRUE(file->write("w-"));
      ASSERT_TRUE(file->write(ending));
      EXPECT_EQ(slurp(target), "old") << ending;
      EXPECT_EQ(names_in(target.parent_path()).size(), 2u) << "the target and one temporary file";
      if (std::string_view(ending) == "commit") {
        ASSERT_TRUE(file->commit());
      }
      if (std::string_view(ending) == "abort") file->abort();
    }
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"photo"}) << ending;
  }
  EXPECT_EQ(slurp(target), "new-commit");
}

// A name near the file system's limit still gets a temporary file, named after its
// beginning (cut on a character boundary), and the whole name once committed.
TEST(AtomicFile, LongNamesLendTheirTemporaryFileOnlyTheirBeginning) {
  kit::TempDir dir;
  std::string name = "a";
  while (name.size() < 250) name += "\xc3\xa9";  // é, two bytes
  ASSERT_TRUE(write_file_atomically(dir.path() / name, "x"));
  EXPECT_EQ(slurp(dir.path() / name), "x");
  auto file = AtomicFile::create(dir.path() / name);
  ASSERT_TRUE(file);
  const auto names = names_in(dir.path());
  ASSERT_EQ(names.size(), 2u);
  const std::string& temp = names[0] == name ? names[1] : names[0];
  EXPECT_LE(temp.size(), 255u);
  EXPECT_TRUE(g_utf8_validate(temp.data(), static_cast<gssize>(temp.size()), nullptr)) << temp;
}
