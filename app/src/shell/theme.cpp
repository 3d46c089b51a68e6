#include "shell/theme.h"

#include <string_view>

namespace velmio::shell {

namespace {

guint32 scheme_from_variant(GVariant* v) {
  // Read answers a variant in a variant; ReadOne one level less.
  while (v != nullptr && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  guint32 value = 0;
  if (v != nullptr && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) value = g_variant_get_uint32(v);
  if (v != nullptr) g_variant_unref(v);
  return value;
}

void read_portal_scheme(App& app, const char* method) {
  g_dbus_connection_call(
      app.session, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", method, g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const bool read_one = data != nullptr;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          // Older portals have only Read.
          const bool unknown = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
          g_clear_error(&error);
          if (read_one && unknown && g_app != nullptr) read_portal_scheme(*g_app, "Read");
          return;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        if (g_app == nullptr) {
          if (value != nullptr) g_variant_unref(value);
          return;
        }
        g_app->portal_scheme = scheme_from_variant(value);
        apply_theme(*g_app);
      },
      std::string_view(method) == "ReadOne" ? &app : nullptr);
}

}  // namespace

void apply_theme(App& app) {
  const bool dark = prefers_dark(app.theme, app.portal_scheme);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

void follow_portal(App& app) {
  app.session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (app.session == nullptr) return;
  g_dbus_connection_signal_subscribe(
      app.session, nullptr, "org.freedesktop.portal.Settings", "SettingChanged", "/org/freedesktop/portal/desktop",
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
        auto* a = static_cast<App*>(data);
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        g_variant_get(params, "(&s&sv)", &ns, &key, &value);
        if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
          a->portal_scheme = scheme_from_variant(value);
          apply_theme(*a);
        } else if (value != nullptr) {
          g_variant_unref(value);
        }
      },
      &app, nullptr);
  read_portal_scheme(app, "ReadOne");
}

}  // namespace velmio::shell
