/*
 * Routes each byte request to one of three paths: a later piece of an open transfer, a bytes-out
 * command, or a new upload that opens a sink and either finishes at once or is kept under a fresh
 * id. State lives behind a shared_ptr, and every pool job holds a copy, so a job still running
 * after the channel is destroyed keeps its table, session reference and mutex valid. The mutex
 * guards the transfer map and each transfer's busy flag and deadline. The busy flag keeps one
 * transfer's pieces one at a time and stops drop_idle from expiring a transfer mid-write.
 */
#include "bridge/byte_channel.hpp"

#include <openssl/rand.h>

#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include "util/codec.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// One upload in progress, shared by the map and the job writing its current piece; until is the
// idle deadline, set only when a piece is accepted with more to follow.
struct Transfer {
  const ByteCommand* command = nullptr;
  std::unique_ptr<ByteSink> sink;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> size;
  Clock::time_point until;
  bool busy = false;  // a piece is being written
};

// Sixteen random bytes as lowercase hex give a 32-character transfer id.
std::string fresh_id() {
  std::array<std::uint8_t, 16> bytes{};
  RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  return hex_lower(std::span(bytes));
}

// Like the bridge's guard: nothing a command throws may end the process.
template <class Fn>
Result<ByteReply> guarded(std::string_view name, Fn&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    return fail(std::string(name) + " failed: " + e.what());
  } catch (...) {
    return fail(std::string(name) + " failed unexpectedly");
  }
}

// Writes one piece, keeping the upload within its limits.
Result<void> take_piece(Transfer& t, std::string_view piece) {
  // Example with max_bytes 100 and announced size 80: received 70 plus a 20-byte piece gives 90,
  // over the size but within the limit, so the "longer than it said" text; 70 plus 40 gives 110,
  // over the limit, so too_large.
  const std::uint64_t total = t.received + piece.size();
  if (total > t.command->max_bytes || (t.size && total > *t.size)) {
    if (t.size && total > *t.size && total <= t.command->max_bytes)
      return fail("The upload is longer than it said it would be; nothing of it was kept");
    return fail(std::string(t.command->too_large));
  }
  TRY(t.sink->write(piece));
  t.received = total;
  return {};
}

Result<ByteReply> finish(Transfer& t) {
  // Without an announced size, any length that stayed within the limit commits.
  if (t.size && t.received != *t.size) return fail(std::string(ByteChannel::kStopped));
  return ByteReply(TRY(t.sink->commit()));
}

}  // namespace

struct ByteChannel::State {
  State(Session& s, std::span<const ByteCommand> t, WorkerPool& p, std::chrono::milliseconds i)
      : session(s), table(t), pool(p), idle(i) {}
  Session& session;
  std::span<const ByteCommand> table;
  WorkerPool& pool;
  const std::chrono::milliseconds idle;
  Intercept intercept;
  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<Transfer>> transfers;

  const ByteCommand* find(std::string_view name) const {
    for (const ByteCommand& c : table) {
      if (c.name.size() == name.size() && c.name == name) return &c;
    }
    return nullptr;
  }

  // Synchronous commands run here and now; the rest on the pool, holding the state alive.
  void run(Mode mode, const std::shared_ptr<State>& self, std::function<Result<ByteReply>()> work, Reply reply) {
    if (mode == Mode::Sync) {
      reply(work());
      return;
    }
    pool.post([self, work = std::move(work), reply = std::move(reply)]() {
      Result<ByteReply> result = work();
      try {
        reply(std::move(result));
      } catch (...) {
        // A reply that throws has nowhere left to report to; the process must live on.
      }
    });
  }

  // Returns null when the id is already gone, for example after drop_idle expired it; the returned
  // pointer lets the caller finish with the sink after it has left the map.
  std::shared_ptr<Transfer> remove(const std::string& id) {
    std::lock_guard lock(mutex);
    const auto it = transfers.find(id);
    if (it == transfers.end()) return nullptr;
    auto t = std::move(it->second);
    transfers.erase(it);
    return t;
  }
};

ByteChannel::ByteChannel(Session& session, std::span<const ByteCommand> table, WorkerPool& pool,
                         std::chrono::milliseconds idle)
    : state_(std::make_shared<State>(session, table, pool, idle)) {}

// Swapping the map out under the lock means the sinks are destroyed after the lock is released;
// transfers that a running job still holds live until that job ends.
ByteChannel::~ByteChannel() {
  std::map<std::string, std::shared_ptr<Transfer>> open;
  {
    std::lock_guard lock(state_->mutex);
    open.swap(state_->transfers);
  }
}

std::size_t ByteChannel::open_transfers() const {
  std::lock_guard lock(state_->mutex);
  return state_->transfers.size();
}

// Busy transfers are skipped even past their deadline, because a worker is writing to their sink.
void ByteChannel::drop_idle() {
  std::vector<std::shared_ptr<Transfer>> expired;  // their sinks go once the lock is released
  {
    std::lock_guard lock(state_->mutex);
    const auto now = Clock::now();
    for (auto it = state_->transfers.begin(); it != state_->transfers.end();) {
      if (!it->second->busy && it->second->until <= now) {
        expired.push_back(std::move(it->second));
        it = state_->transfers.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void ByteChannel::set_intercept(Intercept intercept) { state_->intercept = std::move(intercept); }

void ByteChannel::handle(ByteRequest request, Reply reply) {
  // Every request first sweeps expired transfers, so expiry needs no timer of its own.
  drop_idle();
  const std::shared_ptr<State>& s = state_;
  const ByteCommand* command = s->find(request.command);
  if (command == nullptr) {
    reply(fail("Command not found: " + request.command));
    return;
  }
  // Only new calls are intercepted; a transfer's later pieces bypass it.
  if (request.transfer.empty() && s->intercept && s->intercept(request.command, request.args, reply)) return;

  if (!request.transfer.empty()) {
    std::shared_ptr<Transfer> t;
    {
      std::lock_guard lock(s->mutex);
      const auto it = s->transfers.find(request.transfer);
      // A piece naming another command's transfer, or arriving while the previous piece is still
      // being written, is answered with kStopped like an unknown id.
      if (it != s->transfers.end() && it->second->command == command && !it->second->busy) {
        t = it->second;
        t->busy = true;
      }
    }
    if (!t) {
      reply(fail(std::string(kStopped)));
      return;
    }
    // An abort only removes the entry; the sink is destroyed when the last shared_ptr to the
    // transfer goes.
    if (request.abort) {
      s->remove(request.transfer);
      reply(ByteReply(Json(nullptr)));
      return;
    }
    auto work = [s, t, id = request.transfer, body = std::move(request.body), more = request.more]() {
      return guarded(t->command->name, [&]() -> Result<ByteReply> {
        auto written = take_piece(*t, body);
        // Clearing busy under the lock, together with the new deadline, is what lets the next
        // piece or drop_idle see the transfer again.
        if (written && more) {
          std::lock_guard lock(s->mutex);
          t->until = Clock::now() + s->idle;
          t->busy = false;
          return ByteReply(Json{{"transfer", id}});
        }
        // Done, or failed: either way the transfer ends here, and its sink goes before the
        // page hears of it, so a failure is reported only once nothing of it remains.
        s->remove(id);
        auto result = written ? finish(*t) : std::unexpected(std::move(written).error());
        t->sink.reset();
        return result;
      });
    };
    s->run(command->mode, s, std::move(work), std::move(reply));
    return;
  }

  // Bytes-out commands take their input only from the JSON arguments.
  if (command->run) {
    if (!request.body.empty() || request.more) {
      reply(fail(std::string(command->name) + ": takes no upload"));
      return;
    }
    auto work = [s, command, args = std::move(request.args)]() mutable {
      return guarded(command->name, [&] { return command->run(s->session, args); });
    };
    s->run(command->mode, s, std::move(work), std::move(reply));
    return;
  }

  // This early check refuses an oversized announcement or first piece before any sink is opened;
  // take_piece checks the running total again.
  if ((request.size && *request.size > command->max_bytes) || request.body.size() > command->max_bytes) {
    reply(fail(std::string(command->too_large)));
    return;
  }
  auto work = [s, command, request = std::move(request)]() mutable {
    return guarded(command->name, [&]() -> Result<ByteReply> {
      auto t = std::make_shared<Transfer>();
      t->command = command;
      t->size = request.size;
      t->sink = TRY(command->open(s->session, request.args));
      if (request.size) t->sink->expect(*request.size);
      if (auto written = take_piece(*t, request.body); !written) {
        t->sink.reset();
        return std::unexpected(std::move(written).error());
      }
      if (!request.more) {
        auto result = finish(*t);
        t->sink.reset();
        return result;
      }
      // The transfer becomes visible to later pieces only after its first piece has been written.
      std::string id = fresh_id();
      t->until = Clock::now() + s->idle;
      std::lock_guard lock(s->mutex);
      s->transfers.emplace(id, std::move(t));
      return ByteReply(Json{{"transfer", std::move(id)}});
    });
  };
  s->run(command->mode, s, std::move(work), std::move(reply));
}
