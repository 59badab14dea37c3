// One libFuzzer binary per target: CMake names the target in QB_FUZZ_TARGET.
#include "targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::QB_FUZZ_TARGET(data, size);
}
