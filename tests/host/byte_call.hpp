// Driving the real byte channel (the app's table) from a test, as the page does: an upload
// in pieces of a given size, or stopped after some of them.
#pragma once

#include <future>
#include <optional>
#include <string>

#include "bridge/byte_channel.hpp"
#include "bridge/commands.hpp"

namespace byte_test {

inline Result<ByteReply> send(ByteChannel& channel, ByteRequest request) {
  std::promise<Result<ByteReply>> done;
  channel.handle(std::move(request), [&done](Result<ByteReply> r) { done.set_value(std::move(r)); });
  return done.get_future().get();
}

struct Upload {
  std::size_t piece = 0;                  // 0: all in one
  std::optional<std::size_t> stop_after;  // pieces sent before the sender stops
  std::optional<std::uint64_t> size;      // announced; default: the body's size
  bool announce = true;

  static Upload in_pieces(std::size_t bytes) {
    Upload u;
    u.piece = bytes;
    return u;
  }
  static Upload announcing(std::uint64_t bytes) {
    Upload u;
    u.size = bytes;
    return u;
  }
  Upload stopping_after(std::size_t pieces) const {
    Upload u = *this;
    u.stop_after = pieces;
    return u;
  }
};

// Returns the last reply: the command's result, {"transfer": id} when stopped, or the error.
inline Result<ByteReply> upload(ByteChannel& channel, const std::string& command, const Json& args,
                                const std::string& body, Upload how = {}) {
  std::string transfer;
  std::size_t at = 0;
  for (std::size_t sent = 0;; ++sent) {
    if (how.stop_after && sent == *how.stop_after) return ByteReply(Json{{"transfer", transfer}});
    ByteRequest r;
    r.command = command;
    const std::size_t n = how.piece == 0 ? body.size() - at : std::min(how.piece, body.size() - at);
    r.body = body.substr(at, n);
    at += n;
    r.more = at < body.size();
    if (transfer.empty()) {
      r.args = args;
      if (how.announce) r.size = how.size.value_or(body.size());
    } else {
      r.transfer = transfer;
    }
    auto reply = send(channel, std::move(r));
    if (!reply || at >= body.size()) return reply;
    transfer = std::get<Json>(*reply).value("transfer", "");
  }
}

inline Result<ByteReply> fetch(ByteChannel& channel, const std::string& command, const Json& args) {
  ByteRequest r;
  r.command = command;
  r.args = args;
  return send(channel, std::move(r));
}

// The app's byte commands on one session, as the window runs them.
struct AppChannel {
  explicit AppChannel(Session& session) : channel(session, byte_command_table(), pool) {}
  WorkerPool pool{2};
  ByteChannel channel;
};

}  // namespace byte_test
