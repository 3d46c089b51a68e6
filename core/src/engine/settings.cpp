// The engine's side of the app settings: the "set_setting" command with its guard and side
// effects, remote-image senders, and the note that something following the user
// changed.
#include <algorithm>
#include <chrono>

#include "engine/settings.h"

#include "engine/identity.h"
#include "engine/server_drafts.h"
#include "settings/settings.h"
#include "store/settings.h"
#include "store/spam.h"

namespace velmio::engine {

namespace {
// Before 1970 counts as 0.
std::int64_t unix_now() { return std::max<std::int64_t>(store::now_seconds(), 0); }
}  // namespace

Result<std::map<std::string, std::string>> app_settings(const Store& store) {
  std::map<std::string, std::string> out;
  for (const SettingDef& def : settings::all()) {
    auto value = store::effective_setting(store, def.key);
    if (!value) return fail(value.error());
    out[std::string(def.key)] = std::move(*value);
  }
  return out;
}

Result<void> set_app_setting(const Store& store, std::string_view key, std::string_view value) {
  const SettingDef* def = settings::def(key);
  if (def == nullptr || !settings::allows(*def, value)) return fail(CoreError::bad_request());

  // One of the two icons must stay, or the app could not be reached at all. The other setting is
  // read through store::effective_setting(), so a stored value outside its list counts as its default "on".
  if (value == "off" && (key == "show_in_dock" || key == "show_in_menu_bar")) {
    auto other = store::effective_setting(store, key == "show_in_dock" ? "show_in_menu_bar" : "show_in_dock");
    if (!other) return fail(other.error());
    if (*other == "off") return fail(CoreError::invalid("Velmio has to stay in the menu bar or the Dock."));
  }

  if (auto saved = store::set_setting(store, key, value); !saved) return fail(saved.error());

  // Side effects run on every such call, whether or not the value was already the same.
  Result<void> effect{};
  if (key == "sender_pictures" && value == "off") {
    effect = store::clear_avatars(store);
  } else if (key == "screener" && value == "off") {
    effect = store::clear_all_screened(store);
  } else if (key == "spam_mode" && value == "move") {
    effect = store::first_look_is_news(store);
  } else if (key == "drafts_on_server" && value == "off") {
    effect = take_drafts_off_server(store);
  }
  if (!effect) return fail(effect.error());

  if (def->follows) {
    if (auto noted = settings_changed(store); !noted) return fail(noted.error());
  }
  return {};
}

Result<void> set_sender_images(const Store& store, std::string_view address, bool allowed) {
  if (auto done = store::set_image_sender(store, address, allowed); !done) return fail(done.error());
  if (auto noted = settings_changed(store); !noted) return fail(noted.error());
  return {};
}

Result<void> settings_changed(const Store& store) {
  if (auto saved = store::set_setting(store, "settings_changed_at", std::to_string(unix_now())); !saved) {
    return fail(saved.error());
  }
  // The change is stored locally either way and travels with the next vault sync that works.
  (void)vault_sync();
  return {};
}

Result<void> publish_copies(const Store& store, std::string_view prefix, const std::map<std::string, std::string>& rows) {
  auto stored = store::all_settings(store);
  if (!stored) return fail(stored.error());
  for (const auto& [key, value] : *stored) {
    if (key.size() <= prefix.size() || !key.starts_with(prefix) || rows.contains(key)) continue;
    if (auto gone = store::delete_setting(store, key); !gone) return fail(gone.error());
  }
  for (const auto& [key, value] : rows) {
    const auto now = stored->find(key);
    if (now != stored->end() && now->second == value) continue;
    if (auto saved = store::set_setting(store, key, value); !saved) return fail(saved.error());
  }
  return settings_changed(store);
}

}  // namespace velmio::engine
