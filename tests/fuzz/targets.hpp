// The fuzz targets: each takes one input of arbitrary bytes, drives a reader or writer of
// the host with it, and checks what must hold whatever the bytes are. libFuzzer runs them
// under `make fuzz` (tests/fuzz/main.cpp); the host tests run every kept input under
// tests/fuzz/regressions and tests/fuzz/seeds through them in `make test`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace fuzz {

using Target = int (*)(const std::uint8_t* data, std::size_t size);

struct NamedTarget {
  std::string_view name;  // also the folder of its seeds and regressions
  Target run;
};

const std::vector<NamedTarget>& targets();

// Called when a target finds something that must not be; aborts by default, so libFuzzer
// keeps the input. The host tests record a failure instead and carry on.
extern std::function<void(std::string_view what)> on_failure;

int base64(const std::uint8_t* data, std::size_t size);
int note_decryption(const std::uint8_t* data, std::size_t size);
int stored_json(const std::uint8_t* data, std::size_t size);
int reply(const std::uint8_t* data, std::size_t size);
int zip_writer(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
