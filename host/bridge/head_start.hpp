// The answers every start asks for first, read while the window and the web process start
// instead of one after another once the page runs: the saved accounts, whether the app lock
// is on, and the copy on this device of the accounts likely to open (for the NAS account
// whose cached index is newest: that index, the unsent drafts and the offline notebooks; for
// the local account: its note headers). The page gets each answer on its first call for it,
// exactly as the command would have answered at that moment: a call that would change an
// answer (a cache write, a new account list, another account chosen, a note written) drops
// it first, and an answer is handed over once.
//
// Nothing decrypted is read while the app lock is on: the page asks for the notes only after
// the PIN, and they should not sit in memory before it.
//
// Threads. begin() starts a worker that reads and decrypts files only; it touches no GLib
// type. The keychain is read on the main thread (read_keychain), never on the worker:
// libsecret's first use registers GObject types, and doing that on a worker while the main
// thread registered the window's GTK and WebKit types deadlocked. answer() and drop() run on
// the main thread; a reply the worker still owes is sent from the worker.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/byte_channel.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

class HeadStart {
 public:
  using Reply = std::function<void(Result<Json>)>;

  explicit HeadStart(Session& session);
  ~HeadStart();  // waits for the worker
  HeadStart(const HeadStart&) = delete;
  HeadStart& operator=(const HeadStart&) = delete;

  // Starts reading the saved accounts and the likely accounts' files on a worker.
  void begin();
  // Main thread, once, before the page can call: whether a PIN is set, and (when none is)
  // the cache key, which the worker waits for before it decrypts anything.
  void read_keychain();
  // Sees every call before it is dispatched. When the head start holds the answer, replies
  // (at once, or from the worker as soon as it has read it) and returns true; otherwise
  // returns false and leaves `reply` untouched.
  bool answer(std::string_view name, const Json& args, Reply& reply);

 private:
  // One answer: not held, still being read, or read.
  struct Slot {
    enum class State { kNone, kReading, kRead } state = State::kNone;
    bool dropped = false;  // given up while still being read: its waiters still get it
    Json value;
    std::vector<Reply> waiters;
  };
  // What read_keychain found: not yet, no PIN and the cache key at hand, or neither.
  enum class Key { kUnknown, kReady, kNone };
  static constexpr std::string_view kEntries[] = {"index", "drafts", "offline-books"};

  void run();
  void read_ahead();
  void read_local();
  void read_local_now();
  // After the unforeseen: every answer still being read fails, as a command would have.
  void fail_all();
  // Waits for read_keychain; true when notes may be read (no PIN is set).
  bool wait_for_keychain(bool need_key);
  // Under the lock: forgets a slot's answer (one still being read goes to its waiters only).
  static void give_up(Slot& slot);
  // Stores what was read (an error too, as the command would have failed) and answers
  // whoever waits for it.
  void publish(Slot& slot, Result<Json> value);
  Slot* entry(std::string_view name);

  Session& session_;
  std::mutex mutex_;
  // Signalled when the keychain has been read and when the worker has chosen what to read.
  std::condition_variable changed_;
  Key key_ = Key::kUnknown;
  bool begun_ = false;
  bool chosen_ = false;
  bool no_pin_ = false;
  bool stopping_ = false;
  Slot accounts_, lock_, local_;
  Slot entries_[std::size(kEntries)];
  std::optional<std::filesystem::path> folder_;  // the NAS account whose entries are read
  std::thread worker_, local_worker_;
};

// The page reads and writes its cache entries over the byte channel: its first cache_get of
// each entry is answered from the read-ahead, as the bridge's is, but only when it names the
// account in use, and a call that would change an answer (a cache_put) gives it up first.
void use_head_start(ByteChannel& channel, HeadStart& head_start, Session& session);
