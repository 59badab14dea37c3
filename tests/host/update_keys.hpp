// Throw-away minisign key pairs and signatures made by the real minisign tool, and packages
// of random bytes, for the update tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kit.hpp"

namespace update_test {

namespace fs = std::filesystem;

using kit::read_bytes;
using kit::write_bytes;

// Bytes no compressor or chance match makes easy, the same for the same seed.
inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

struct KeyPair {
  fs::path public_file;
  fs::path secret_file;
  std::string public_text() const { return read_bytes(public_file); }
};

// A new key pair without a password, named `name` inside `dir`.
inline KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
  KeyPair pair{dir / (name + ".pub"), dir / (name + ".key")};
  const auto run =
      kit::run_process({"minisign", "-G", "-W", "-p", pair.public_file.string(), "-s", pair.secret_file.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  return pair;
}

// The text of `file`'s signature file: minisign's default prehashed form, or the legacy one.
inline std::string sign(const KeyPair& key, const fs::path& file, bool legacy = false) {
  const fs::path out = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
  std::vector<std::string> argv = {"minisign", "-S",          "-s", key.secret_file.string(),
                                   "-m",       file.string(), "-x", out.string()};
  if (legacy) argv.push_back("-l");
  const auto run = kit::run_process(argv);
  EXPECT_EQ(run.status, 0) << run.err;
  return read_bytes(out);
}

}  // namespace update_test
