// Maps a page call (name + argument object) to a command of the table and settles it
// exactly once. Synchronous commands run on the calling thread before dispatch() returns;
// asynchronous ones run on the worker pool and reply from a worker thread, so the caller
// decides how a reply gets back to its own thread (the window posts it to the main loop).
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "bridge/command.hpp"
#include "bridge/head_start.hpp"
#include "bridge/worker_pool.hpp"

class Dispatcher {
 public:
  using Reply = HeadStart::Reply;

  Dispatcher(Session& session, std::span<const Command> table, WorkerPool& pool);

  // Never throws; `reply` is called exactly once.
  void dispatch(std::string_view name, Json args, Reply reply);

  const Command* find(std::string_view name) const;

  // Answers read ahead at start are handed over from here (and every call is shown to it).
  void set_head_start(HeadStart* head_start) { head_start_ = head_start; }

 private:
  Session& session_;
  std::span<const Command> table_;
  WorkerPool& pool_;
  HeadStart* head_start_ = nullptr;
};

// Runs a command and turns anything it throws into its error text, so no command, and no
// helper deep inside one, can end the process.
Result<Json> run_guarded(const Command& command, Session& session, Json& args);
