#include "bridge/dispatcher.hpp"

#include <exception>
#include <memory>

Dispatcher::Dispatcher(Session& session, std::span<const Command> table, WorkerPool& pool)
    : session_(session), table_(table), pool_(pool) {}

const Command* Dispatcher::find(std::string_view name) const {
  for (const Command& c : table_) {
    // Length first, then bytes: exact and case-sensitive.
    if (c.name.size() == name.size() && c.name == name) return &c;
  }
  return nullptr;
}

Result<Json> run_guarded(const Command& command, Session& session, Json& args) {
  try {
    return command.run(session, args);
  } catch (const std::exception& e) {
    return fail(std::string(command.name) + " failed: " + e.what());
  } catch (...) {
    return fail(std::string(command.name) + " failed unexpectedly");
  }
}

void Dispatcher::dispatch(std::string_view name, Json args, Reply reply) {
  if (head_start_ != nullptr && head_start_->answer(name, args, reply)) return;
  const Command* command = find(name);
  if (command == nullptr) {
    reply(fail("Command not found: " + std::string(name)));
    return;
  }
  if (command->mode == Mode::Sync) {
    reply(run_guarded(*command, session_, args));
    return;
  }
  // The arguments move into the task (an upload's are megabytes): the caller's JSON may be
  // gone when it runs.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  pool_.post([this, command, args = std::move(args), shared_reply]() mutable {
    Result<Json> result = run_guarded(*command, session_, args);
    try {
      (*shared_reply)(std::move(result));
    } catch (...) {
      // A reply that throws has nowhere left to report to; the process must live on.
    }
  });
}
