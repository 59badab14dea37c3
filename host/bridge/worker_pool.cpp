/*
 * Threads started by the constructor each loop in run(), taking tasks from one queue guarded by
 * mutex_. post() appends a task and wakes one thread. running_ counts tasks in flight, so
 * drain_for() can discard the queue and wait on idle_ until none run.
 */
#include "bridge/worker_pool.hpp"

WorkerPool::WorkerPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

bool WorkerPool::drain_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  queue_.clear();
  return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // This returns only when stopping_ is set and the queue is empty, so tasks queued before
      // destruction still run.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    task();
    task = nullptr;  // what the task holds goes before it counts as done
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    idle_.notify_all();
  }
}
