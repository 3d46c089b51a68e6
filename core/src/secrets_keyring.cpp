#include "secrets_keyring.h"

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

Result<std::optional<std::string>> read(std::string_view service, std::string_view account) {
  std::string s(service), a(account);
  GError* error = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr));
  if (error != nullptr) return fail(keychain_error(error));
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(data, length));
}

Result<void> write(std::string_view service, std::string_view account, std::string_view data) {
  std::string s(service), a(account);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
  GError* error = nullptr;
  // The label is what keyring managers show the user; the service name says whose item it is.
  gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, s.c_str(), value.get(), nullptr,
                                                  &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error != nullptr || !ok) return fail(keychain_error(error));
  return {};
}

Result<void> erase(std::string_view service, std::string_view account) {
  std::string s(service), a(account);
  GError* error = nullptr;
  // Returns false without an error when nothing matched: not-found is success here.
  (void)secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error != nullptr) return fail(keychain_error(error));
  return {};
}

}  // namespace velmio::secrets::keyring
