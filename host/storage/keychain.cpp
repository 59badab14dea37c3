#include "storage/keychain.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "storage/utf8_check.hpp"

namespace {

// Long enough for a keyring daemon that is being started on demand, short enough that a
// hung one never freezes the window for long: libsecret alone would wait 2 x 25 s.
constexpr std::chrono::seconds kDeadline{5};

constexpr std::string_view kNoEntry = "No matching entry found in secure storage";
constexpr std::string_view kNoAccess = "Couldn't access platform secure storage: ";
constexpr std::string_view kFailure = "Platform secure storage failure: ";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// Items are found by "service" and "username" alone, whatever schema name a tool gave
// them, so entries written by other programs for the same account are found too.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.quillberry.Quillberry.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"username", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &kSchema;
}

KeychainError no_entry() { return KeychainError{true, std::string(kNoEntry)}; }
KeychainError failure(std::string_view reason) {
  return KeychainError{false, std::string(kFailure) + std::string(reason)};
}
KeychainError no_access(std::string_view reason) {
  return KeychainError{false, std::string(kNoAccess) + std::string(reason)};
}

// Cancels a GCancellable when the deadline passes. The sync libsecret calls each spin a
// private main context, so a GLib timeout could not fire during them; a watcher thread can.
class Deadline {
 public:
  Deadline() : cancellable_(g_cancellable_new()) {
    watcher_ = std::jthread([this](std::stop_token stop) {
      std::mutex mutex;
      std::condition_variable_any wake;
      std::unique_lock lock(mutex);
      wake.wait_for(lock, stop, kDeadline, [] { return false; });
      if (stop.stop_requested()) return;
      expired_ = true;
      g_cancellable_cancel(cancellable_.get());
    });
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }
  bool expired() const { return expired_; }

 private:
  GObjectPtr<GCancellable> cancellable_;
  std::atomic<bool> expired_{false};
  std::jthread watcher_;  // last member: stopped and joined before the cancellable goes
};

enum class Fault { Locked, Unreachable, Other };

Fault classify(const GError* error) {
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return Fault::Locked;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_DISCONNECTED:
        return Fault::Unreachable;
      default:
        return Fault::Other;
    }
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
    return Fault::Unreachable;
  return Fault::Other;
}

struct Failure {
  KeychainError error;
  bool unreachable = false;
};

Failure from_gerror(ErrorPtr error, const Deadline& deadline) {
  if (deadline.expired()) {
    return {failure("the keychain did not answer within " + std::to_string(kDeadline.count()) + " seconds"), false};
  }
  // Remote errors arrive as "GDBus.Error:org.freedesktop...: text"; the page shows only the text.
  if (g_dbus_error_is_remote_error(error.get())) g_dbus_error_strip_remote_error(error.get());
  const std::string reason = error->message != nullptr ? error->message : "unknown error";
  switch (classify(error.get())) {
    case Fault::Locked: {
      KeychainError locked = no_access(reason);
      locked.locked = true;
      return {std::move(locked), false};
    }
    case Fault::Unreachable:
      return {failure(reason), true};
    case Fault::Other:
      break;
  }
  return {failure(reason), false};
}

template <class T>
using Attempt = std::expected<T, Failure>;

// A dying session bus would otherwise SIGTERM the whole app (GDBus's default for the
// shared connection). The ref keeps the connection we configured alive as the one
// libsecret picks up.
Attempt<void> prepare_bus(const Deadline& deadline) {
  static std::mutex mutex;
  static GDBusConnection* kept = nullptr;
  for (int attempt = 0;; ++attempt) {
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &raw);
    if (bus == nullptr) {
      // No session bus at all (a bare console, a container): no keychain either, whatever
      // words GIO found for it.
      Failure gone = from_gerror(ErrorPtr(raw), deadline);
      gone.unreachable = !deadline.expired();
      return std::unexpected(std::move(gone));
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    if (!g_dbus_connection_is_closed(bus)) {
      std::lock_guard lock(mutex);
      if (kept != nullptr) g_object_unref(kept);
      kept = bus;
      return {};
    }
    // A closed shared connection stays the one g_bus_get hands out for as long as anyone
    // holds it. Letting go of ours and libsecret's lets the next call open a new one.
    g_object_unref(bus);
    {
      std::lock_guard lock(mutex);
      if (kept != nullptr) g_object_unref(kept);
      kept = nullptr;
    }
    secret_service_disconnect();
    if (attempt > 0) return std::unexpected(Failure{failure("The connection is closed"), true});
  }
}

Attempt<GObjectPtr<SecretService>> connect(const Deadline& deadline) {
  if (auto bus = prepare_bus(deadline); !bus) return std::unexpected(std::move(bus).error());
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &raw);
  if (service == nullptr) return std::unexpected(from_gerror(ErrorPtr(raw), deadline));
  return GObjectPtr<SecretService>(service);
}

// Every item that carries both attributes, locked ones included. Never asks to unlock:
// a locked keychain must be reported as locked, not searched around.
Attempt<ItemListPtr> find_items(SecretService* service, const std::string& svc, const std::string& account,
                                const Deadline& deadline) {
  HashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(svc.c_str()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("username"), const_cast<char*>(account.c_str()));
  GError* raw = nullptr;
  GList* items = secret_service_search_sync(
      service, schema(), attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), deadline.cancellable(), &raw);
  if (raw != nullptr) return std::unexpected(from_gerror(ErrorPtr(raw), deadline));
  return ItemListPtr(items);
}

Failure locked_item() {
  KeychainError locked = no_access("the keychain is locked");
  locked.locked = true;
  return {std::move(locked), false};
}

Failure ambiguous(GList* items) {
  std::string list;
  for (GList* l = items; l != nullptr; l = l->next) {
    if (!list.empty()) list += ", ";
    list += g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data));
  }
  return {KeychainError{false,
                        "Entry is matched by " + std::to_string(g_list_length(items)) + " credentials: [" + list + "]"},
          false};
}

Attempt<std::string> get_once(const std::string& svc, const std::string& account, const Deadline& deadline) {
  auto service = connect(deadline);
  if (!service) return std::unexpected(std::move(service).error());
  auto items = find_items(service->get(), svc, account, deadline);
  if (!items) return std::unexpected(std::move(items).error());
  GList* list = items->get();
  if (list == nullptr) return std::unexpected(Failure{no_entry(), false});
  if (list->next != nullptr) return std::unexpected(ambiguous(list));
  auto* item = SECRET_ITEM(list->data);
  if (secret_item_get_locked(item)) return std::unexpected(locked_item());
  SecretValuePtr value(secret_item_get_secret(item));
  if (!value) {
    GError* raw = nullptr;
    if (!secret_item_load_secret_sync(item, deadline.cancellable(), &raw))
      return std::unexpected(from_gerror(ErrorPtr(raw), deadline));
    value.reset(secret_item_get_secret(item));
    if (!value) return std::unexpected(Failure{failure("the keychain returned no secret"), false});
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (!is_valid_utf8(std::string_view(bytes, length)))
    return std::unexpected(Failure{KeychainError{false, "Data is not UTF-8 encoded"}, false});
  return std::string(bytes, length);
}

Attempt<void> set_once(const std::string& svc, const std::string& account, std::string_view secret,
                       const Deadline& deadline) {
  auto service = connect(deadline);
  if (!service) return std::unexpected(std::move(service).error());
  auto items = find_items(service->get(), svc, account, deadline);
  if (!items) return std::unexpected(std::move(items).error());
  GList* list = items->get();
  if (list != nullptr && list->next != nullptr) return std::unexpected(ambiguous(list));
  SecretValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw = nullptr;
  if (list != nullptr) {
    // Update the existing item in place, wherever it lives, rather than adding a second one
    // that would make the entry ambiguous.
    auto* item = SECRET_ITEM(list->data);
    if (secret_item_get_locked(item)) return std::unexpected(locked_item());
    if (!secret_item_set_secret_sync(item, value.get(), deadline.cancellable(), &raw))
      return std::unexpected(from_gerror(ErrorPtr(raw), deadline));
    return {};
  }
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &raw));
  if (raw != nullptr) return std::unexpected(from_gerror(ErrorPtr(raw), deadline));
  if (!collection) return std::unexpected(Failure{failure("the keychain has no default collection"), false});
  // Creating in a locked collection would make the daemon show an unlock prompt.
  if (secret_collection_get_locked(collection.get())) return std::unexpected(locked_item());
  HashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(svc.c_str()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("username"), const_cast<char*>(account.c_str()));
  const std::string label = svc + ": " + account;
  GObjectPtr<SecretItem> created(secret_item_create_sync(collection.get(), schema(), attributes.get(), label.c_str(),
                                                         value.get(), SECRET_ITEM_CREATE_REPLACE,
                                                         deadline.cancellable(), &raw));
  if (!created) return std::unexpected(from_gerror(ErrorPtr(raw), deadline));
  return {};
}

Attempt<void> delete_once(const std::string& svc, const std::string& account, const Deadline& deadline) {
  auto service = connect(deadline);
  if (!service) return std::unexpected(std::move(service).error());
  auto items = find_items(service->get(), svc, account, deadline);
  if (!items) return std::unexpected(std::move(items).error());
  if (items->get() == nullptr) return std::unexpected(Failure{no_entry(), false});
  for (GList* l = items->get(); l != nullptr; l = l->next)
    if (secret_item_get_locked(SECRET_ITEM(l->data))) return std::unexpected(locked_item());
  // Duplicates are all removed: forgetting a secret must not leave a copy of it behind.
  for (GList* l = items->get(); l != nullptr; l = l->next) {
    GError* raw = nullptr;
    if (!secret_item_delete_sync(SECRET_ITEM(l->data), deadline.cancellable(), &raw))
      return std::unexpected(from_gerror(ErrorPtr(raw), deadline));
  }
  return {};
}

// D-Bus strings must be UTF-8 without NUL; a NUL would also silently cut the name short
// and address another entry.
std::optional<KeychainError> check_attribute(std::string_view name, std::string_view value) {
  auto invalid = [&](std::string_view reason) {
    return KeychainError{false, "Attribute " + std::string(name) + " is invalid: " + std::string(reason)};
  };
  if (value.find('\0') != std::string_view::npos) return invalid("it contains a NUL character");
  if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) return invalid("it is not UTF-8");
  return std::nullopt;
}

// libsecret keeps a dead connection after the keyring daemon restarts; dropping it and
// trying once more reaches the new daemon.
template <class T, class Op>
KeychainResult<T> with_retry(std::string_view service, std::string_view account, Op op) {
  if (auto bad = check_attribute("service", service)) return std::unexpected(*bad);
  if (auto bad = check_attribute("username", account)) return std::unexpected(*bad);
  const std::string svc(service);
  const std::string acc(account);
  Deadline deadline;
  auto result = op(svc, acc, deadline);
  if (!result && result.error().unreachable && !deadline.expired()) {
    secret_service_disconnect();
    result = op(svc, acc, deadline);
  }
  if (!result) {
    Failure failed = std::move(result).error();
    failed.error.unavailable = failed.unreachable;
    return std::unexpected(std::move(failed.error));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace

KeychainResult<std::string> keychain_get(std::string_view service, std::string_view account) {
  return with_retry<std::string>(service, account, [](const std::string& s, const std::string& a, const Deadline& d) {
    return get_once(s, a, d);
  });
}

KeychainResult<void> keychain_set(std::string_view service, std::string_view account, std::string_view secret) {
  return with_retry<void>(service, account, [secret](const std::string& s, const std::string& a, const Deadline& d) {
    return set_once(s, a, secret, d);
  });
}

KeychainResult<void> keychain_delete(std::string_view service, std::string_view account) {
  return with_retry<void>(service, account, [](const std::string& s, const std::string& a, const Deadline& d) {
    return delete_once(s, a, d);
  });
}
