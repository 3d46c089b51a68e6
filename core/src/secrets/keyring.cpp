#include "secrets/keyring.h"

#include <libsecret/secret.h>

#include <memory>

namespace velmio::secrets::keyring {
namespace {

// Items are found by the two attributes alone, whatever schema name wrote them.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &s;
}

// The two attributes that name an item. Borrowed strings: the table lives only for one call.
struct Attributes {
  std::string service, account;
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  Attributes(std::string_view s, std::string_view a) : service(s), account(a) {
    g_hash_table_insert(table, const_cast<char*>("service"), service.data());
    g_hash_table_insert(table, const_cast<char*>("account"), account.data());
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

}  // namespace

// The calls go to the Secret Service over D-Bus and nowhere else: libsecret's simple password
// functions may pick another backend (an encrypted file) from the environment, which a store of
// every secret the program has must not do behind the user's back.

Result<std::optional<std::string>> read(std::string_view service, std::string_view account) {
  Attributes attributes(service, account);
  GError* error = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_service_lookup_sync(nullptr, schema(), attributes.table, nullptr, &error));
  if (error != nullptr) return fail(keychain_error(error));
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(data, length));
}

Result<void> write(std::string_view service, std::string_view account, std::string_view data) {
  Attributes attributes(service, account);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
  GError* error = nullptr;
  // The label is what keyring managers show the user; the service name says whose item it is.
  std::string label(service);
  gboolean ok = secret_service_store_sync(nullptr, schema(), attributes.table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                          value.get(), nullptr, &error);
  if (error != nullptr || !ok) return fail(keychain_error(error));
  return {};
}

Result<void> erase(std::string_view service, std::string_view account) {
  Attributes attributes(service, account);
  GError* error = nullptr;
  // Returns false without an error when nothing matched: not-found is success here.
  (void)secret_service_clear_sync(nullptr, schema(), attributes.table, nullptr, &error);
  if (error != nullptr) return fail(keychain_error(error));
  return {};
}

}  // namespace velmio::secrets::keyring
