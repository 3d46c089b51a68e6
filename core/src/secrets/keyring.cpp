#include "secrets/keyring.h"

// For secret_collection_new_for_dbus_path_sync (default_collection): marked unstable, unchanged
// since libsecret 0.7.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <memory>

namespace velmio::secrets::keyring {
namespace {

// Items are found by their attributes alone, whatever schema name wrote them.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"folder", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &s;
}

// The attributes that name an item; "folder" only for an item of one data folder. Borrowed
// strings: the table lives only for one call.
struct Attributes {
  std::string service, account, folder;
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  Attributes(std::string_view s, std::string_view a, std::string_view f) : service(s), account(a), folder(f) {
    g_hash_table_insert(table, const_cast<char*>("service"), service.data());
    g_hash_table_insert(table, const_cast<char*>("account"), account.data());
    if (!folder.empty()) g_hash_table_insert(table, const_cast<char*>("folder"), folder.data());
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() { g_hash_table_unref(table); }
};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using Item = std::unique_ptr<SecretItem, ObjectUnref>;
using Collection = std::unique_ptr<SecretCollection, ObjectUnref>;

// Whether the failure means no keyring could be used at all (no session bus, no Secret Service,
// a locked collection) rather than a fault of the keyring itself.
bool unreachable(const GError* e) {
  return e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR ||
         (e->domain == SECRET_ERROR && (e->code == SECRET_ERROR_IS_LOCKED || e->code == SECRET_ERROR_NO_SUCH_OBJECT));
}

CoreError keychain_error(GError* raw) {
  std::unique_ptr<GError, ErrorFree> e(raw);
  std::string message = e && e->message ? e->message : "unknown error";
  if (e && unreachable(e.get())) return CoreError::secret("Couldn't access platform secure storage: " + message);
  return CoreError::secret("Platform secure storage failure: " + message);
}

// The item's "folder" attribute; empty when it has none.
std::string folder_of(SecretItem* item) {
  std::string out;
  if (GHashTable* attributes = secret_item_get_attributes(item)) {
    if (const auto* folder = static_cast<const char*>(g_hash_table_lookup(attributes, "folder"))) out = folder;
    g_hash_table_unref(attributes);
  }
  return out;
}

// The items named exactly, unlocked, with their secrets when asked. A search matches every item
// that carries the attributes given, so a folder's item also answers a search made without a
// folder: such items are left out here.
Result<std::vector<Item>> find(std::string_view service, std::string_view account, std::string_view folder,
                               bool with_secrets) {
  Attributes attributes(service, account, folder);
  GError* error = nullptr;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                    (with_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  GList* found = secret_service_search_sync(nullptr, schema(), attributes.table, flags, nullptr, &error);
  std::vector<Item> out;
  for (GList* l = found; l != nullptr; l = l->next) {
    Item item(SECRET_ITEM(l->data));
    if (error == nullptr && folder_of(item.get()) == folder) out.push_back(std::move(item));
  }
  g_list_free(found);
  if (error != nullptr) return fail(keychain_error(error));
  return out;
}

// The default collection, unlocked.
Result<Collection> default_collection() {
  GError* error = nullptr;
  std::unique_ptr<SecretService, ObjectUnref> service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (error != nullptr) return fail(keychain_error(error));
  // The alias's own path, as a store to the default collection uses it: the service answers it
  // with its default collection even where reading the alias finds none (a new login keyring).
  Collection collection(secret_collection_new_for_dbus_path_sync(
      service.get(), "/org/freedesktop/secrets/aliases/default", SECRET_COLLECTION_NONE, nullptr, &error));
  if (error != nullptr) return fail(keychain_error(error));
  if (!collection) return fail(CoreError::secret("Couldn't access platform secure storage: there is no default keyring"));
  if (secret_collection_get_locked(collection.get())) {
    GList objects{collection.get(), nullptr, nullptr};
    (void)secret_service_unlock_sync(nullptr, &objects, nullptr, nullptr, &error);
    if (error != nullptr) return fail(keychain_error(error));
  }
  return collection;
}

}  // namespace

// The calls go to the Secret Service over D-Bus and nowhere else: libsecret's simple password
// functions may pick another backend (an encrypted file) from the environment, which a store of
// every secret the program has must not do behind the user's back.

Result<std::optional<std::string>> read(std::string_view service, std::string_view account, std::string_view folder) {
  auto items = find(service, account, folder, true);
  if (!items) return fail(items.error());
  if (items->empty()) return std::optional<std::string>();
  std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(items->front().get()));
  if (!value) return fail(CoreError::secret("Couldn't access platform secure storage: the item is locked"));
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(data, length));
}

Result<void> write(std::string_view service, std::string_view account, std::string_view data,
                   std::string_view folder) {
  auto items = find(service, account, folder, false);
  if (!items) return fail(items.error());
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
  GError* error = nullptr;
  if (!items->empty()) {
    gboolean ok = secret_item_set_secret_sync(items->front().get(), value.get(), nullptr, &error);
    if (error != nullptr || !ok) return fail(keychain_error(error));
    return {};
  }
  // Created, never stored with the service's "replace": that replaces any item whose attributes
  // include the ones given, which for an item without a folder would be some folder's item.
  auto collection = default_collection();
  if (!collection) return fail(collection.error());
  Attributes attributes(service, account, folder);
  // The label is what keyring managers show the user; the service name says whose item it is.
  const std::string label(service);
  Item made(secret_item_create_sync(collection->get(), schema(), attributes.table, label.c_str(), value.get(),
                                    SECRET_ITEM_CREATE_NONE, nullptr, &error));
  if (error != nullptr || !made) return fail(keychain_error(error));
  return {};
}

Result<void> erase(std::string_view service, std::string_view account, std::string_view folder) {
  auto items = find(service, account, folder, false);
  if (!items) return fail(items.error());
  for (const Item& item : *items) {
    GError* error = nullptr;
    (void)secret_item_delete_sync(item.get(), nullptr, &error);
    if (error != nullptr) return fail(keychain_error(error));
  }
  return {};
}

}  // namespace velmio::secrets::keyring
