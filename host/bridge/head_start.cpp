#include "bridge/head_start.hpp"

#include <sys/stat.h>

#include "storage/accounts.hpp"
#include "storage/app_lock.hpp"
#include "storage/cache.hpp"
#include "storage/local_index.hpp"
#include "storage/local_store.hpp"
#include "storage/paths.hpp"

namespace fs = std::filesystem;

namespace {

// A worker's reading fails the way a command does: whatever it throws becomes an error.
template <class F>
Result<Json> guarded(F read) {
  try {
    return read();
  } catch (const std::exception& e) {
    return fail(std::string("Could not read ahead: ") + e.what());
  } catch (...) {
    return fail("Could not read ahead");
  }
}

std::optional<std::string> text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_local(const Json& record) {
  const auto it = record.find("local");
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

// Of the saved NAS accounts, the one whose cached index was written last: the page opens the
// account used last, and that is the one whose copy it kept up to date.
std::optional<fs::path> likeliest_nas_folder(const Json& accounts) {
  if (!accounts.is_array()) return std::nullopt;
  const auto root = cache_root();
  if (!root) return std::nullopt;
  std::optional<fs::path> best;
  struct timespec newest {};
  for (const Json& record : accounts) {
    if (!record.is_object() || is_local(record)) continue;
    const auto url = text_arg(record, "url");
    const auto user = text_arg(record, "user");
    if (!url || !user) continue;
    const fs::path folder = *root / account_folder_name(*url, *user);
    struct stat st {};
    if (::stat(cache_entry_file(folder, "index").c_str(), &st) != 0) continue;
    const auto& t = st.st_mtim;
    if (!best || t.tv_sec > newest.tv_sec || (t.tv_sec == newest.tv_sec && t.tv_nsec > newest.tv_nsec)) {
      best = folder;
      newest = t;
    }
  }
  return best;
}

bool lists_local(const Json& accounts) {
  if (!accounts.is_array()) return false;
  for (const Json& record : accounts) {
    if (record.is_object() && is_local(record)) return true;
  }
  return false;
}

}  // namespace

HeadStart::HeadStart(Session& session) : session_(session) {}

HeadStart::~HeadStart() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (local_worker_.joinable()) local_worker_.join();
}

void HeadStart::begin() {
  {
    std::lock_guard lock(mutex_);
    accounts_.state = Slot::State::kReading;
    begun_ = true;
  }
  worker_ = std::thread([this] { run(); });
}

void HeadStart::read_keychain() {
  // The keychain is read here, on the main thread, and only here (see the header).
  const std::optional<bool> pin = pin_is_set();
  // Whatever the lock, the notes are decrypted only without one: with a PIN they wait for it.
  const bool key = pin == false && load_cache_key().has_value();
  {
    std::lock_guard lock(mutex_);
    if (pin) {
      lock_.state = Slot::State::kRead;
      lock_.value = *pin;
    }
    no_pin_ = pin == false;
    key_ = key ? Key::kReady : Key::kNone;
    if (!key) {
      for (Slot& slot : entries_) give_up(slot);
    }
    if (!no_pin_) give_up(local_);
  }
  changed_.notify_all();
}

bool HeadStart::wait_for_keychain(bool need_key) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return key_ != Key::kUnknown || stopping_; });
  return !stopping_ && no_pin_ && (!need_key || key_ == Key::kReady);
}

void HeadStart::run() {
  try {
    read_ahead();
  } catch (...) {
    fail_all();
  }
}

void HeadStart::fail_all() {
  std::vector<Reply> waiters;
  {
    std::lock_guard lock(mutex_);
    chosen_ = true;
    for (Slot* slot : {&accounts_, &lock_, &local_, &entries_[0], &entries_[1], &entries_[2]}) {
      if (slot->state != Slot::State::kReading) continue;
      for (Reply& r : slot->waiters) waiters.push_back(std::move(r));
      slot->waiters.clear();
      slot->state = Slot::State::kNone;
    }
  }
  changed_.notify_all();
  for (Reply& reply : waiters) reply(fail("Could not read ahead"));
}

void HeadStart::read_ahead() {
  Result<Json> read = guarded([this] { return accounts_load(session_); });
  Json accounts = read ? *read : Json::array();
  const auto folder = likeliest_nas_folder(accounts);
  bool local = lists_local(accounts);
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Should the keychain have been read first, a PIN already settles it.
    local = local && (key_ == Key::kUnknown || no_pin_);
    if (local) local_.state = Slot::State::kReading;
    if (folder && key_ != Key::kNone) {
      folder_ = folder;
      for (Slot& slot : entries_) slot.state = Slot::State::kReading;
    }
    chosen_ = true;
  }
  changed_.notify_all();
  publish(accounts_, std::move(read));
  if (local) local_worker_ = std::thread([this] { read_local(); });
  if (!folder) return;
  if (!wait_for_keychain(true)) {
    // Nobody waits for these: cache_get is answered from here only once the key is at hand.
    std::lock_guard lock(mutex_);
    for (Slot& slot : entries_) slot.state = Slot::State::kNone;
    return;
  }
  for (std::size_t i = 0; i < std::size(kEntries); ++i) {
    publish(entries_[i], guarded([&] { return cache_text(*folder, kEntries[i]); }));
  }
}

// The local notes are no secret on disk, but their titles are not read before a PIN either.
void HeadStart::read_local() {
  try {
    read_local_now();
  } catch (...) {
    fail_all();
  }
}

void HeadStart::read_local_now() {
  if (!wait_for_keychain(false)) {
    std::lock_guard lock(mutex_);
    // A caller already waiting asked for them: it gets them as the command would read them.
    if (local_.waiters.empty() || stopping_) {
      local_.state = Slot::State::kNone;
      return;
    }
  }
  publish(local_, guarded([this] { return local_index(session_); }));
}

void HeadStart::give_up(Slot& slot) {
  if (slot.state == Slot::State::kReading) {
    slot.dropped = true;
    return;
  }
  slot.state = Slot::State::kNone;
  slot.value = Json();
}

void HeadStart::publish(Slot& slot, Result<Json> value) {
  std::vector<Reply> waiters;
  {
    std::lock_guard lock(mutex_);
    if (slot.state != Slot::State::kReading) return;
    waiters = std::move(slot.waiters);
    slot.waiters.clear();
    // Kept only for a first call still to come; an error is not kept: that call runs the
    // command afresh.
    if (waiters.empty() && !slot.dropped && value) {
      slot.state = Slot::State::kRead;
      slot.value = std::move(*value);
      return;
    }
    slot.state = Slot::State::kNone;
  }
  for (Reply& reply : waiters) reply(value);
}

HeadStart::Slot* HeadStart::entry(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kEntries); ++i) {
    if (kEntries[i] == name) return &entries_[i];
  }
  return nullptr;
}

bool HeadStart::answer(std::string_view name, const Json& args, Reply& reply) {
  std::unique_lock lock(mutex_);
  // Which account's files are read is settled within moments of begin(). A call that early
  // waits for it: an answer must not be chosen after a call that would have given it up.
  if (begun_) changed_.wait(lock, [this] { return chosen_ || stopping_; });
  Slot* slot = nullptr;
  if (name == "accounts_load") {
    slot = &accounts_;
  } else if (name == "lock_enabled") {
    slot = &lock_;
  } else if (name == "local_index") {
    slot = &local_;
    // The local account is opening: the NAS copy will not be wanted.
    for (Slot& s : entries_) give_up(s);
  } else if (name == "cache_get") {
    // Only once the key is known: before that the worker could not promise an answer.
    const auto entry_name = text_arg(args, "name");
    if (entry_name && key_ == Key::kReady && folder_ && session_.account_folder() == folder_) {
      slot = entry(*entry_name);
    }
  } else if (name == "use_account") {
    const auto url = text_arg(args, "url");
    const auto user = text_arg(args, "user");
    if (url && user) {
      give_up(local_);
      if (!folder_ || folder_->filename() != account_folder_name(*url, *user)) {
        for (Slot& s : entries_) give_up(s);
      }
    }
  } else if (name == "cache_put") {
    if (const auto entry_name = text_arg(args, "name")) {
      if (Slot* s = entry(*entry_name)) give_up(*s);
    }
  } else if (name == "cache_clear" || name == "cache_move") {
    for (Slot& s : entries_) give_up(s);
  } else if (name == "accounts_save") {
    give_up(accounts_);
  } else if (name == "lock_set") {
    give_up(lock_);
  } else if (name == "lock_reset") {
    give_up(lock_);
    give_up(accounts_);
    give_up(local_);
    for (Slot& s : entries_) give_up(s);
  } else if (name == "local_load") {
    for (Slot& s : entries_) give_up(s);
  } else if (name == "local_put_note" || name == "local_put_meta" || name == "local_delete_note") {
    give_up(local_);
  }
  if (slot == nullptr || slot->dropped || slot->state == Slot::State::kNone) return false;
  if (slot->state == Slot::State::kReading) {
    slot->waiters.push_back(std::move(reply));
    return true;
  }
  Json value = std::move(slot->value);
  slot->state = Slot::State::kNone;
  slot->value = Json();
  lock.unlock();
  reply(std::move(value));
  return true;
}

void use_head_start(ByteChannel& channel, HeadStart& head_start, Session& session) {
  channel.set_intercept([&head_start, &session](std::string_view name, const Json& args, ByteChannel::Reply& reply) {
    if (name == "cache_get") {
      // The channel's entries name their account; the read-ahead knows only the one in use.
      const auto url = text_arg(args, "url");
      const auto user = text_arg(args, "user");
      if (!url || !user || !is_account_in_use(session, *url, *user)) return false;
    }
    HeadStart::Reply as_bytes = [reply](Result<Json> text) {
      if (!text) return reply(std::unexpected(std::move(text).error()));
      if (!text->is_string()) return reply(ByteReply(Json(nullptr)));
      reply(ByteReply(OutgoingBytes{"text/plain; charset=utf-8", std::move(text->get_ref<std::string&>())}));
    };
    return head_start.answer(name, args, as_bytes);
  });
}
