// Every input kept for the fuzz targets (their seeds, and the inputs that once found a fault)
// runs through its target in every `make test`, here and under the sanitizers.
#include <gtest/gtest.h>

#include "../fuzz/targets.hpp"
#include "kit.hpp"

TEST(FuzzInputs, EveryKeptInputPassesItsTarget) {
  std::string failure;
  fuzz::on_failure = [&](std::string_view what) { failure = what; };
  std::size_t inputs = 0;
  for (const auto& target : fuzz::targets()) {
    for (const char* kind : {"seeds", "regressions"}) {
      const auto dir = kit::source_dir() / "tests/fuzz" / kind / target.name;
      if (!std::filesystem::is_directory(dir)) continue;
      for (const auto& file : std::filesystem::directory_iterator(dir)) {
        const std::string bytes = kit::read_bytes(file.path());
        failure.clear();
        target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(failure, "") << target.name << ": " << file.path().filename();
        ++inputs;
      }
    }
  }
  EXPECT_GT(inputs, 0u) << "no kept inputs found under " << kit::source_dir() / "tests/fuzz";
}
