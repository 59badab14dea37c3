// Uploads staged in memory for the command that sends them: the page hands each file's
// bytes over the byte channel first, then names them in `attach`. Staged bytes never touch
// the disk (they may be another user's files). They stay until the upload that names them
// succeeds, so a send retried after a renewed sign-in finds them again, and go if nobody
// names them for a few minutes.
//
// Thread-safety: every member function may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "util/result.hpp"

class StagingArea {
 public:
  // At most this many bytes are held at once, whoever staged them.
  static constexpr std::size_t kCapacity = std::size_t{1} << 30;
  static constexpr std::chrono::minutes kKeep{10};
  static constexpr std::string_view kTooLarge = "Too large to upload: at most 1 GB can be sent at once";

  // Room for bytes on their way in, counted against the capacity as they arrive, so an
  // upload past it is refused before all of it is sent. Errors: kTooLarge.
  Result<void> reserve(std::size_t bytes);
  void release(std::size_t bytes);
  // Keeps bytes whose room was reserved; returns the id that takes them.
  std::string keep(std::string bytes);
  // The bytes staged under `id` (their time to live starts again), or null when unknown,
  // dropped or expired.
  std::shared_ptr<const std::string> find(const std::string& id);
  void drop(const std::string& id);

 private:
  using Clock = std::chrono::steady_clock;
  struct Item {
    std::shared_ptr<const std::string> bytes;
    Clock::time_point until;
  };
  void drop_expired(Clock::time_point now);

  std::mutex mutex_;
  std::map<std::string, Item> items_;
  std::size_t held_ = 0;  // staged and reserved bytes
};
