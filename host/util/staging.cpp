/*
 * Keeps staged uploads in memory under random ids, with one count, held_, of the bytes both
 * reserved for uploads in flight and kept, all behind one mutex. reserve adds to the count and
 * release takes it back; keep adds nothing more, since its bytes' room was reserved before, and
 * their size leaves the count when drop or expiry removes them. Subtractions are clamped so the
 * count never wraps below zero.
 */
#include "util/staging.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "util/codec.hpp"

namespace {

// Unguessable, so no other upload's id can be named by mistake or on purpose.
std::string fresh_id() {
  std::array<std::uint8_t, 16> bytes{};
  RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  return hex_lower(std::span(bytes));
}

}  // namespace

void StagingArea::drop_expired(Clock::time_point now) {
  for (auto it = items_.begin(); it != items_.end();) {
    if (it->second.until > now) {
      ++it;
      continue;
    }
    held_ -= std::min(it->second.bytes->size(), held_);
    it = items_.erase(it);
  }
}

Result<void> StagingArea::reserve(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  drop_expired(Clock::now());
  // Comparing against the room left avoids computing held_ + bytes, which could overflow; with 900
  // MB held, 200 MB more is refused.
  if (bytes > kCapacity - held_) return fail(std::string(kTooLarge));
  held_ += bytes;
  return {};
}

void StagingArea::release(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  held_ -= std::min(bytes, held_);
}

std::string StagingArea::keep(std::string bytes) {
  std::string id = fresh_id();
  std::lock_guard lock(mutex_);
  items_.emplace(id, Item{std::make_shared<const std::string>(std::move(bytes)), Clock::now() + kKeep});
  return id;
}

std::shared_ptr<const std::string> StagingArea::find(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  drop_expired(now);
  const auto it = items_.find(id);
  if (it == items_.end()) return nullptr;
  it->second.until = now + kKeep;
  return it->second.bytes;
}

void StagingArea::drop(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto it = items_.find(id);
  if (it == items_.end()) return;
  held_ -= std::min(it->second.bytes->size(), held_);
  items_.erase(it);
}
