// The byte channel: file contents between the page and the host without base64 or JSON.
//
// A byte command is declared like a bridge command (a name, a mode, the argument keys and
// a plain function whose JSON arguments are converted the same way), but its bytes travel
// beside the arguments:
//   - bytes in: the function opens a ByteSink, and the channel fills it with the upload as
//     its pieces arrive, in one request or several (a transfer), then commits it. An upload
//     past the command's limit, one that ends short of its announced size, and one left
//     idle are dropped with their sink, so nothing half-written remains.
//   - bytes out: the function returns bytes (or JSON where none go to the page).
// The transport (the page's URI scheme in host/app, host-call, tests) reads requests and
// writes replies; it checks who is calling before a request reaches the channel.
//
// Thread-safety: handle() and drop_idle() may be called from any thread. Synchronous
// commands run on the calling thread, asynchronous ones on the worker pool, as in the
// bridge; the pieces of one transfer are handled one after another.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/command.hpp"
#include "bridge/worker_pool.hpp"
#include "util/bytes.hpp"

struct ByteCommand {
  std::string_view name;
  Mode mode;
  // Bytes in: the most one upload may carry, and the text that refuses more.
  std::uint64_t max_bytes = 0;
  std::string_view too_large;
  std::function<Result<std::unique_ptr<ByteSink>>(Session&, Json& args)> open;  // bytes in
  std::function<Result<ByteReply>(Session&, Json& args)> run;                   // bytes out
};

// A command whose function takes (Session&, typed args...) and returns
// Result<std::unique_ptr<ByteSink>>: the sink that receives the upload.
template <auto Fn>
ByteCommand bytes_in(std::string_view name, Mode mode,
                     std::array<std::string_view, bridge_detail::Signature<decltype(Fn)>::arity> keys,
                     std::uint64_t max_bytes, std::string_view too_large) {
  ByteCommand c{name, mode, max_bytes, too_large, {}, {}};
  c.open = [name, keys](Session& session, Json& args) {
    return bridge_detail::call_with_args<Fn, Result<std::unique_ptr<ByteSink>>>(name, keys, session, args);
  };
  return c;
}

// A command whose function takes (Session&, typed args...) and returns Result<ByteReply>.
template <auto Fn>
ByteCommand bytes_out(std::string_view name, Mode mode,
                      std::array<std::string_view, bridge_detail::Signature<decltype(Fn)>::arity> keys = {}) {
  ByteCommand c{name, mode, 0, {}, {}, {}};
  c.run = [name, keys](Session& session, Json& args) {
    return bridge_detail::call_with_args<Fn, Result<ByteReply>>(name, keys, session, args);
  };
  return c;
}

struct ByteRequest {
  std::string command;
  Json args = Json::object();
  std::string transfer;               // continues this upload; empty for a new call
  std::optional<std::uint64_t> size;  // a new upload's whole size, when the sender knows it
  bool more = false;                  // further pieces follow this one
  bool abort = false;                 // drops the transfer, keeping nothing of it
  std::string body;                   // this piece
};

class ByteChannel {
 public:
  using Reply = std::function<void(Result<ByteReply>)>;
  // A transfer whose next piece does not come within this time is dropped.
  static constexpr std::chrono::seconds kIdle{120};
  static constexpr std::string_view kStopped = "The upload was stopped before its end; nothing of it was kept";

  ByteChannel(Session& session, std::span<const ByteCommand> table, WorkerPool& pool,
              std::chrono::milliseconds idle = kIdle);
  ~ByteChannel();  // drops every open transfer
  ByteChannel(const ByteChannel&) = delete;
  ByteChannel& operator=(const ByteChannel&) = delete;

  // Never throws; `reply` is called exactly once. A piece with more to follow is answered
  // {"transfer": id}, the id the next piece names; the last piece gets the command's result.
  void handle(ByteRequest request, Reply reply);
  // Sees every new call (not a transfer's later pieces) before it runs, on the caller's
  // thread: returns true when it has answered it through `reply`.
  using Intercept = std::function<bool(std::string_view name, const Json& args, Reply& reply)>;
  void set_intercept(Intercept intercept);
  void drop_idle();
  std::size_t open_transfers() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};
