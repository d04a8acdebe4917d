// The device key in the Secret Service through libsecret. Searches see locked items as well
// (SECRET_SEARCH_ALL), so a locked keyring is reported as locked instead of looking empty; an item
// that stays locked after the unlock request (no prompt could be shown, or the user refused it) is
// an error for reading and for deleting alike.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "main/account/credential_store.h"

namespace sv {
namespace {

constexpr const char* kTimedOut = "The system keychain did not answer in time";
constexpr const char* kLocked = "The system keychain is locked";

const SecretSchema* key_schema() {
  // With DONT_MATCH_NAME a search compares only the attributes service and user, so an item stored
  // under another schema name is found too.
  static const SecretSchema schema = {
      "net.glassorchard.desktop.DeviceKey",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Frees a C library pointer at the end of the scope with the function given as Free; null is
// skipped. Copying is deleted because two owners would free the same pointer twice.
template <class T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  Owned() = default;
  explicit Owned(T* v) : p(v) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (p) Free(p);
  }
};

void unref_object(GObject* o) { g_object_unref(o); }
// Drops one reference on each item and then frees the list nodes; an empty list is a null pointer,
// which is fine here.
void free_item_list(GList* l) { g_list_free_full(l, g_object_unref); }
void free_hash(GHashTable* t) { g_hash_table_unref(t); }
using ErrorBox = Owned<GError, g_error_free>;
using ItemList = Owned<GList, free_item_list>;

// Cancels the operation's calls once the limit has passed; joined when the operation ends.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    // Started in the body, after every member is constructed, because the thread uses the mutex,
    // the condition, the flag and the cancellable at once.
    thread_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate covers spurious wake-ups and a done_ set before the wait began, so the
      // cancel happens only when the limit ran out with the operation still going.
      if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    // The join comes before the unref, since the thread may still be cancelling the object. A
    // finished operation does not sit out the rest of its limit: the notification wakes the thread
    // early.
    thread_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* get() const { return cancellable_; }
  bool passed() const { return g_cancellable_is_cancelled(cancellable_); }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore(std::string service, std::chrono::milliseconds limit)
      : service_(std::move(service)), limit_(limit) {}

  shell::Result<std::optional<std::string>> read() override {
    // One limit covers the whole operation, not each call: with 60 seconds, an unlock prompt
    // answered after 50 leaves 10 for loading the secret. Declared first, so it is destroyed after
    // the objects below are released.
    Deadline deadline(limit_);
    auto service = open(deadline);
    if (!service) return shell::Error{service.error()};
    Owned<GObject, unref_object> keep(G_OBJECT(service.value()));
    auto items = search(service.value(), deadline);
    if (!items) return shell::Error{items.error()};
    ItemList list(items.value());
    // An empty search without an error is the one case that means "no entry"; every other way of
    // getting no secret returns an error.
    if (!list.p) return std::optional<std::string>{};
    auto* item = SECRET_ITEM(list.p->data);
    if (auto unlocked = ensure_unlocked(service.value(), item, deadline); !unlocked)
      return shell::Error{unlocked.error()};
    GError* raw = nullptr;
    // The search asks only for the items, not their secrets, so the secret is fetched separately,
    // after the unlock.
    secret_item_load_secret_sync(item, deadline.get(), &raw);
    ErrorBox error(raw);
    if (error.p) return shell::Error{failure(error.p, deadline)};
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return shell::Error{kLocked};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Built with the explicit length, so the copy does not depend on a terminating NUL; it must be
    // made before the unref releases the bytes.
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    return std::optional<std::string>{std::move(secret)};
  }

  shell::Status write(const std::string& secret) override {
    Deadline deadline(limit_);
    Owned<GHashTable, free_hash> attributes(attribute_table());
    GError* raw = nullptr;
    // An item with the same attributes in the default collection is updated, so a second write
    // does not leave two entries.
    secret_password_storev_sync(key_schema(), attributes.p, SECRET_COLLECTION_DEFAULT, "Scrollvane device key",
                                secret.c_str(), deadline.get(), &raw);
    ErrorBox error(raw);
    if (error.p) return shell::Error{failure(error.p, deadline)};
    return shell::ok_status();
  }

  shell::Status remove() override {
    Deadline deadline(limit_);
    auto service = open(deadline);
    if (!service) return shell::Error{service.error()};
    Owned<GObject, unref_object> keep(G_OBJECT(service.value()));
    auto items = search(service.value(), deadline);
    if (!items) return shell::Error{items.error()};
    ItemList list(items.value());
    // Goes through all matches, not just the first as read does. The first failure ends the loop,
    // and items deleted before it stay deleted. With no match the loop is skipped and the check
    // below succeeds.
    for (GList* l = list.p; l; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      if (auto unlocked = ensure_unlocked(service.value(), item, deadline); !unlocked) return unlocked;
      GError* raw = nullptr;
      secret_item_delete_sync(item, deadline.get(), &raw);
      ErrorBox error(raw);
      if (error.p) return shell::Error{failure(error.p, deadline)};
    }
    // A store that answers a deletion with success while keeping the item is caught here.
    auto left = search(service.value(), deadline);
    if (!left) return shell::Error{left.error()};
    ItemList remaining(left.value());
    if (remaining.p) return shell::Error{"The system keychain kept the saved sign-in"};
    return shell::ok_status();
  }

 private:
  GHashTable* attribute_table() const {
    // The table has no free functions and borrows its strings: service_ must outlive it, and the
    // caller frees only the table itself.
    GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(service_.c_str()));
    g_hash_table_insert(t, const_cast<char*>("user"), const_cast<char*>(kKeyUser));
    return t;
  }

  static std::string failure(const GError* error, const Deadline& deadline) {
    // The deadline is asked first because a call cut short by it may come back with some other
    // error than "cancelled".
    if (deadline.passed() || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return kTimedOut;
    return error->message && *error->message ? error->message : "The system keychain failed";
  }

  // On success the caller owns one reference to the service and must release it; read and remove
  // do so through keep.
  shell::Result<SecretService*> open(const Deadline& deadline) {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), &raw);
    ErrorBox error(raw);
    if (error.p || !service) {
      if (service) g_object_unref(service);
      return shell::Error{error.p ? failure(error.p, deadline) : "The system keychain is not available"};
    }
    return service;
  }

  shell::Result<GList*> search(SecretService* service, const Deadline& deadline) {
    Owned<GHashTable, free_hash> attributes(attribute_table());
    GError* raw = nullptr;
    GList* items =
        secret_service_search_sync(service, key_schema(), attributes.p, SECRET_SEARCH_ALL, deadline.get(), &raw);
    ErrorBox error(raw);
    if (error.p) {
      g_list_free_full(items, g_object_unref);
      return shell::Error{failure(error.p, deadline)};
    }
    // The caller owns the list and its items; null means that nothing matched.
    return items;
  }

  // Asks the store to unlock a locked item (it may show its prompt); still locked is an error.
  static shell::Status ensure_unlocked(SecretService* service, SecretItem* item, const Deadline& deadline) {
    if (!secret_item_get_locked(item)) return shell::ok_status();
    // A one-node list on the stack, lent to the unlock call, so it must not be freed.
    GList one{item, nullptr, nullptr};
    GError* raw = nullptr;
    GList* unlocked = nullptr;
    secret_service_unlock_sync(service, &one, deadline.get(), &unlocked, &raw);
    // Noted before the list is freed. A dismissed prompt can end without an error but with nothing
    // unlocked, and that must still count as locked.
    const bool done = unlocked != nullptr;
    g_list_free_full(unlocked, g_object_unref);
    ErrorBox error(raw);
    if (error.p) {
      // Running out of time is reported as such, not as a locked keychain, though the item is
      // still locked.
      if (deadline.passed()) return shell::Error{kTimedOut};
      return shell::Error{std::string(kLocked) + " (" + failure(error.p, deadline) + ")"};
    }
    if (!done) return shell::Error{kLocked};
    return shell::ok_status();
  }

  std::string service_;
  std::chrono::milliseconds limit_;
};

}  // namespace

// Does not contact the keychain: each operation connects for itself, so an unavailable service
// shows up as that operation's error.
std::unique_ptr<CredentialStore> make_secret_service_store(std::string service, std::chrono::milliseconds limit) {
  return std::make_unique<SecretServiceStore>(std::move(service), limit);
}

}  // namespace sv
