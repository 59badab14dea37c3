// The shapes in which commands below the bridge take and give file contents that cross
// between the page and the host outside JSON (the byte channel, bridge/byte_channel.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "util/json.hpp"
#include "util/result.hpp"

// Where an upload's bytes go, piece by piece, as they arrive. Nothing a sink writes may be
// seen before commit() (an upload stopped half-way must leave nothing half-written), and a
// sink dropped without commit() undoes whatever it began.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // The upload's whole size, when the sender announced it, before the first write.
  virtual void expect(std::uint64_t /*size*/) {}
  virtual Result<void> write(std::string_view bytes) = 0;
  // The command's result, as a bridge command would return it.
  virtual Result<Json> commit() = 0;
};

// Bytes a command hands to the page, with their media type.
struct OutgoingBytes {
  std::string type;
  std::string bytes;
  bool operator==(const OutgoingBytes&) const = default;
};

// What a command that gives bytes answers: bytes, or JSON where the bytes went elsewhere
// (the path of a saved file) or there are none (null).
using ByteReply = std::variant<Json, OutgoingBytes>;
