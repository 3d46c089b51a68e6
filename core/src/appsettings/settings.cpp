// The app settings beyond their stored values: the "set_setting" command with its guard and side
// effects, remote-image senders, the user's own templates, and publishing copies that travel as
// settings rows.
#include <algorithm>
#include <chrono>

#include "appsettings/settings.h"

#include "base/text.h"
#include "crypto/crypto.h"

#include "drafts/server_drafts.h"
#include "services/services.h"
#include "settings/settings.h"
#include "store/settings.h"
#include "store/spam.h"
#include "vault/vault.h"

namespace velmio::appsettings {

namespace {

constexpr std::string_view kTemplatePrefix = "template:";

std::string template_key(std::string_view id) {
  std::string key(kTemplatePrefix);
  key += id;
  return key;
}

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

// The name a template sorts by: a missing or non-text name counts as empty.
std::string sort_name(const Json& t) {
  auto it = t.find("name");
  return it != t.end() && it->is_string() ? text::lower(it->get_ref<const std::string&>()) : std::string();
}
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

Result<void> set_app_setting(const Services& s, std::string_view key, std::string_view value) {
  const Store& store = s.store;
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
    effect = drafts::take_drafts_off_server(store);
  }
  if (!effect) return fail(effect.error());

  if (def->follows) {
    if (auto noted = vault::settings_changed(s); !noted) return fail(noted.error());
  }
  return {};
}

Result<void> set_sender_images(const Services& s, std::string_view address, bool allowed) {
  const Store& store = s.store;
  if (auto done = store::set_image_sender(store, address, allowed); !done) return fail(done.error());
  if (auto noted = vault::settings_changed(s); !noted) return fail(noted.error());
  return {};
}

// ---------------------------------------------------------------- the user's own templates

Result<Json> my_templates(const Store& store) {
  auto rows = store::all_settings(store);
  if (!rows) return fail(rows.error());
  std::vector<std::pair<std::string, Json>> found;  // (sort name, template), in key order
  for (const auto& [key, value] : *rows) {
    if (!key.starts_with(kTemplatePrefix)) continue;
    Json t = Json::parse(value, nullptr, /*allow_exceptions=*/false);
    // Rows come from other devices too: one that does not read as an object cannot carry an id.
    if (!t.is_object()) continue;
    t["id"] = key.substr(kTemplatePrefix.size());
    std::string name = sort_name(t);
    found.emplace_back(std::move(name), std::move(t));
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (auto& [name, t] : found) out.push_back(std::move(t));
  return out;
}

Result<std::string> save_my_template(const Services& s, const std::optional<std::string>& id, std::string_view name,
                                     std::string_view body) {
  const Store& store = s.store;
  const std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return fail(CoreError::invalid("Give it a name first."));
  if (is_blank(body)) return fail(CoreError::invalid("Write what it should say first."));
  std::string chosen = id ? *id : crypto::random_hex(8);
  // Compact, keys in byte order: {"body", "name"}.
  const Json value{{"body", body}, {"name", trimmed}};
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (auto saved = store::set_setting(store, template_key(chosen), text); !saved) return fail(saved.error());
  if (auto noted = vault::settings_changed(s); !noted) return fail(noted.error());
  return chosen;
}

Result<void> delete_my_template(const Services& s, std::string_view id) {
  const Store& store = s.store;
  if (auto gone = store::delete_setting(store, template_key(id)); !gone) return fail(gone.error());
  return vault::settings_changed(s);
}

}  // namespace velmio::appsettings
