// The one per-process state that commands share: which account folder the cache acts on,
// the signed-in NAS connection, the newest sign-in ticket, and uploads staged for sending.
//
// Thread-safety: every member function may be called from any thread. Each lock is held
// only to copy or replace its member, never across I/O; the connection is handed out as a
// shared_ptr so a request keeps using the connection it started with even if a newer
// sign-in replaces it meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "util/staging.hpp"

struct NasConnection;  // defined by the NAS layer

class Session {
 public:
  std::optional<std::filesystem::path> account_folder() const {
    std::lock_guard lock(folder_mutex_);
    return account_folder_;
  }
  void set_account_folder(std::filesystem::path folder) {
    std::lock_guard lock(folder_mutex_);
    account_folder_ = std::move(folder);
  }

  std::shared_ptr<NasConnection> connection() const {
    std::lock_guard lock(connection_mutex_);
    return connection_;
  }
  void set_connection(std::shared_ptr<NasConnection> connection) {
    std::lock_guard lock(connection_mutex_);
    connection_ = std::move(connection);
  }
  // Installs a new connection only while `ticket` is still the newest one. The comparison
  // and the store happen under the connection lock, so two finishing sign-ins cannot both
  // win. Returns false when a newer ticket exists.
  bool install_connection_if_newest(std::uint64_t ticket, std::shared_ptr<NasConnection> connection) {
    std::lock_guard lock(connection_mutex_);
    if (ticket < latest_ticket_.load()) return false;
    connection_ = std::move(connection);
    return true;
  }

  StagingArea& staging() { return staging_; }

  std::uint64_t latest_ticket() const { return latest_ticket_.load(); }
  // Atomic maximum: the ticket only ever rises, whatever order concurrent callers run in.
  void raise_ticket(std::uint64_t ticket) {
    std::uint64_t seen = latest_ticket_.load();
    while (ticket > seen && !latest_ticket_.compare_exchange_weak(seen, ticket)) {
    }
  }

 private:
  mutable std::mutex folder_mutex_;
  std::optional<std::filesystem::path> account_folder_;
  mutable std::mutex connection_mutex_;
  std::shared_ptr<NasConnection> connection_;
  std::atomic<std::uint64_t> latest_ticket_{0};
  StagingArea staging_;
};
