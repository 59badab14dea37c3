/*
 * Checks the ZIP writer at two levels: the pure record builders and fit checks are compared with
 * exact bytes and limit values, then ZipWriter output is read back by real archive readers and
 * inspected directly. Each writer test works in a TempHome, creates the archive, adds entries from
 * memory or from a file descriptor, and calls finish before reading the result. Writers destroyed
 * without a successful finish, or whose finish fails, are expected to leave no file at the path.
 */
#include "storage/zip_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include "kit.hpp"
#include "util/codec.hpp"

namespace {

using kit::have_program;
using kit::read_bytes;
using kit::run_process;
using kit::TempHome;
using kit::write_bytes;
namespace fs = std::filesystem;

// clang-format off
TEST(ZipRecords, HeaderBytesAreTheClassicStoredLayout) {
  // version 20, UTF-8 names, stored, 00:00, 1980-01-01, CRC-32, both sizes, name length, no extra
  const std::string shared = "1400" "0008" "0000" "0000" "2100" "86a61036" "05000000" "05000000" "0500" "0000";
  // Multi-byte fields are little-endian: CRC 0x3610a686 appears as 86a61036, and offset 0x01020304
  // below as 04030201.
  EXPECT_EQ(hex_lower(zip_local_header("a.txt", 0x3610a686, 5)), "504b0304" + shared);
  // made by 20, the shared fields, no comment, disk 0, no attributes, local header offset
  EXPECT_EQ(hex_lower(zip_central_record("a.txt", 0x3610a686, 5, 0x01020304)),
            "504b0102" "1400" + shared + "0000" "0000" "0000" "00000000" "04030201");
  // disks 0 and 0, entries here and in all, directory size and offset, no comment
  EXPECT_EQ(hex_lower(zip_end_record(2, 0x66, 0x1234)),
            "504b0506" "0000" "0000" "0200" "0200" "66000000" "34120000" "0000");
}
// clang-format on

TEST(ZipRecords, LimitsStopShortOfTheZip64Markers) {
  // Each pair of rows holds the largest accepted and the smallest refused value: offsets and sizes
  // stop at 0xFFFFFFFE because 0xFFFFFFFF is the ZIP64 marker, and a name may be up to 0xFFFF
  // bytes.
  const struct {
    std::uint64_t offset, size;
    std::size_t name;
    bool fits;
  } entries[] = {
      {0, 0xFFFFFFFE, 1, true},  {0, 0xFFFFFFFF, 1, false}, {0xFFFFFFFE, 0, 1, true},
      {0xFFFFFFFF, 0, 1, false}, {0, 0, 0xFFFF, true},      {0, 0, 0x10000, false},
  };
  for (const auto& e : entries)
    EXPECT_EQ(zip_entry_fits(e.offset, e.size, e.name), e.fits) << e.offset << " " << e.size;
  // Entry counts stop at 65534 because 0xFFFF is a marker, and the directory offset stops at
  // 0xFFFFFFFE; the directory size may be exactly 0xFFFFFFFF, and only 0x100000000 is refused.
  const struct {
    std::uint64_t entries, offset, size;
    bool fits;
  } directories[] = {
      {65534, 0, 0, true},        {65535, 0, 0, false},     {1, 0xFFFFFFFE, 46, true},
      {1, 0xFFFFFFFF, 46, false}, {1, 0, 0xFFFFFFFF, true}, {1, 0, 0x100000000, false},
  };
  for (const auto& d : directories) EXPECT_EQ(zip_directory_fits(d.entries, d.offset, d.size), d.fits) << d.entries;
}

// Python's zipfile and Info-ZIP's unzip, two independent readers, must accept the archive
// and read back every byte.
TEST(ZipWriter, RealReadersAcceptTheArchive) {
  if (!have_program("python3") || !have_program("unzip")) GTEST_SKIP() << "python3 and unzip are needed";
  TempHome home;
  const fs::path path = home.root() / "out.zip";
  std::string binary;
  // Every byte value 0 to 255 once, plus a long run with one odd byte at 77777, so a change inside
  // the data shows up.
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  std::string big(100000, 'q');
  big[77777] = '!';
  {
    auto writer = ZipWriter::create(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->add("empty", ""));
    ASSERT_TRUE(writer->add("files/n1/bin", binary));
    ASSERT_TRUE(writer->add("notes/caf\xc3\xa9.json", "{}"));
    ASSERT_TRUE(writer->add("notes/big", big));
    ASSERT_TRUE(writer->finish());
  }
  const auto unzip = run_process({"unzip", "-t", path.string()});
  EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
  EXPECT_NE(unzip.out.find("No errors detected"), std::string::npos) << unzip.out;

  // testzip checks every CRC; each entry is printed as name, flag bits, method, date, local header
  // offset and base64 data.
  const char* script = R"(
import base64, json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(json.dumps([[i.filename, i.flag_bits, i.compress_type, list(i.date_time), i.header_offset,
                   base64.b64encode(z.read(i)).decode()] for i in z.infolist()]))
)";
  const auto py = run_process({"python3", "-c", script, path.string()});
  ASSERT_EQ(py.status, 0) << py.err;
  const Json listing = Json::parse(py.out);
  ASSERT_EQ(listing.size(), 4u);
  const std::string names[] = {"empty", "files/n1/bin", "notes/caf\xc3\xa9.json", "notes/big"};
  const std::string* contents[] = {nullptr, &binary, nullptr, &big};
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const Json& e = listing[i];
    EXPECT_EQ(e[0], names[i]);
    // 0x800 is general-purpose bit 11, the UTF-8 name flag; method 0 is stored.
    EXPECT_EQ(e[1], 0x800);
    EXPECT_EQ(e[2], 0);
    EXPECT_EQ(e[3].dump(), "[1980,1,1,0,0,0]");
    EXPECT_EQ(e[4], offset);
    const std::string bytes = contents[i] ? *contents[i] : (i == 0 ? "" : "{}");
    EXPECT_EQ(e[5], base64_encode(bytes));
    // Stored entries sit back to back with a 30-byte header, the name and no extra field: "empty"
    // takes 30 + 5 + 0 = 35, so "files/n1/bin" starts at 35.
    offset += 30 + names[i].size() + bytes.size();
  }
  // Classic end record only: it sits exactly 22 bytes before the end, with no ZIP64 locator.
  const std::string archive = read_bytes(path);
  // An end record with no comment is 22 bytes; PK\x06\x07 and PK\x06\x06 would be the ZIP64
  // locator and end record.
  EXPECT_EQ(hex_lower(archive.substr(archive.size() - 22, 4)), "504b0506");
  EXPECT_EQ(archive.find(std::string("PK\x06\x07", 4)), std::string::npos);
  EXPECT_EQ(archive.find(std::string("PK\x06\x06", 4)), std::string::npos);
}

// Creation fails with the system's "File exists" text, is not marked too_large, and leaves the old
// contents untouched.
TEST(ZipWriter, NeverReplacesAnExistingFile) {
  TempHome home;
  write_bytes(home.root() / "out.zip", "precious");
  const auto writer = ZipWriter::create(home.root() / "out.zip");
  ASSERT_FALSE(writer);
  EXPECT_FALSE(writer.error().too_large);
  EXPECT_EQ(writer.error().reason, "File exists");
  EXPECT_EQ(read_bytes(home.root() / "out.zip"), "precious");
}

// Every add succeeds; only finish refuses, since 65535 entries is one past zip_directory_fits'
// limit, and the partial file is then deleted.
TEST(ZipWriter, TooManyEntriesFailAsTooLargeAndLeaveNoArchive) {
  TempHome home;
  const fs::path path = home.root() / "out.zip";
  {
    auto writer = ZipWriter::create(path);
    ASSERT_TRUE(writer);
    for (int i = 0; i < 65535; ++i) ASSERT_TRUE(writer->add(std::to_string(i), ""));
    const auto finished = writer->finish();
    ASSERT_FALSE(finished);
    EXPECT_TRUE(finished.error().too_large);
  }
  EXPECT_FALSE(fs::exists(path));
}

// The writer goes out of scope without finish, which must delete what it wrote.
TEST(ZipWriter, AnUnfinishedArchiveIsRemoved) {
  TempHome home;
  const fs::path path = home.root() / "out.zip";
  {
    auto writer = ZipWriter::create(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->add("a", "b"));
  }
  EXPECT_FALSE(fs::exists(path));
}

// The CRC starts at offset 14 of the first local header: signature 4, version 2, flags 2, method
// 2, time 2, date 2.
TEST(ZipWriter, ChecksumsAreZlibsCrc32) {
  TempHome home;
  const fs::path path = home.root() / "out.zip";
  auto writer = ZipWriter::create(path);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->add("n", "123456789"));
  ASSERT_TRUE(writer->finish());
  // The standard check value of CRC-32/ISO-HDLC for "123456789".
  EXPECT_EQ(hex_lower(read_bytes(path).substr(14, 4)), "2639f4cb");
}

// An entry copied from a file in the kernel is byte for byte the entry written from memory,
// for sizes around the read step; a file shorter than it was measured fails the archive.
TEST(ZipWriter, EntriesFromFilesAreTheSameBytesAsFromMemory) {
  TempHome home;
  // Builds one archive either from strings or through add_file on a freshly opened copy, and
  // returns its bytes for comparison.
  const auto archive = [&](const std::string& name, const std::vector<std::string>& files, bool from_file) {
    const fs::path path = home.root() / name;
    auto writer = ZipWriter::create(path);
    EXPECT_TRUE(writer);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string entry = "files/n1/f" + std::to_string(i);
      if (!from_file) {
        EXPECT_TRUE(writer->add(entry, files[i]));
        continue;
      }
      write_bytes(home.root() / "src", files[i]);
      const int fd = ::open((home.root() / "src").c_str(), O_RDONLY);
      // The descriptor is closed as soon as add_file returns, so the copy must be done by then.
      EXPECT_TRUE(writer->add_file(entry, fd, files[i].size()));
      ::close(fd);
    }
    EXPECT_TRUE(writer->finish());
    return read_bytes(path);
  };
  std::vector<std::string> files;
  // Sizes sit just below, at and just above 1 MiB, plus empty, tiny and a multi-megabyte case.
  for (const std::size_t size : {std::size_t{0}, std::size_t{5}, (std::size_t{1} << 20) - 1, std::size_t{1} << 20,
                                 (std::size_t{1} << 20) + 1, std::size_t{3'000'001}}) {
    std::string bytes(size, '\0');
    // A pattern with period 251, not a power of two, so a piece placed at the wrong offset changes
    // the bytes.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    files.push_back(std::move(bytes));
  }
  EXPECT_EQ(archive("from-file.zip", files, true), archive("from-memory.zip", files, false));

  // Nine bytes on disk but 100 announced: add_file must fail with "Input/output error" and the
  // archive must not survive.
  write_bytes(home.root() / "short", "only five");
  const int fd = ::open((home.root() / "short").c_str(), O_RDONLY);
  {
    auto writer = ZipWriter::create(home.root() / "short.zip");
    ASSERT_TRUE(writer);
    const auto added = writer->add_file("short", fd, 100);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().reason, "Input/output error");
  }
  ::close(fd);
  EXPECT_FALSE(fs::exists(home.root() / "short.zip"));
}

}  // namespace
