// A fixed set of threads that run asynchronous commands. Bounded so a burst of page calls
// (a note's photo previews, a sync pass) queues instead of spawning threads without limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();  // finishes the queued tasks, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Thread-safe. The task must not throw (the dispatcher wraps every command).
  void post(std::function<void()> task);

  // For the end of the program: drops the tasks that have not started (nobody waits for
  // their replies any more) and waits up to `limit` for the running ones. Returns true when
  // none is running; false means one is stuck (on the network, say) and joining would wait
  // for it.
  bool drain_for(std::chrono::milliseconds limit);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
