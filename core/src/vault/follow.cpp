// The settings that follow the user: the set this device offers to the vault, the merge of two
// sets, and applying a merged set here.
//
// Each key carries a change time ("shared:key_times"). A device learns what changed locally by
// comparing fingerprints (SHA-256 of each value) with the snapshot taken at its last offer or
// apply, so no edit path has to remember to stamp anything; a key that disappeared gets a time
// too, which is how a deletion travels and wins over an older value. The merge takes, key by key,
// the side with the later time. Applying replaces the followed rows and tells the features whose
// records live in them (marks, people, tabs, the screener, pictures, the word model, the API key).
#include "vault/follow.h"

#include <algorithm>
#include <set>

#include "base/ascii.h"
#include "base/decimal.h"
#include "secrets/secrets.h"
#include "settings/settings.h"
#include "store/follow.h"
#include "store/people_copy.h"
#include "store/settings.h"
#include "store/store.h"
#include "store/threads.h"

namespace velmio {

namespace {

constexpr std::string_view kMarkPrefix = "mark:";
constexpr std::string_view kSortPrefix = "sort:";
constexpr std::string_view kScreenOkPrefix = "screen_ok:";

// Before 1970 counts as 0.
std::int64_t unix_now() { return std::max<std::int64_t>(store::now_seconds(), 0); }

// Compact JSON, or none when it cannot be written (a key that is not UTF-8).
std::optional<std::string> dump(const Json& j) {
  try {
    return j.dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// The snapshot row: a JSON object of texts; anything else counts as no snapshot.
std::map<std::string, std::string> read_snapshot(const std::optional<std::string>& text) {
  std::map<std::string, std::string> out;
  if (!text) return out;
  const Json j = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return out;
  for (const auto& [key, value] : j.items()) {
    if (!value.is_string()) return {};
    out.emplace(key, value.get<std::string>());
  }
  return out;
}

// "filter:words": a list of [word, spam count, good count]; anything else is an empty list.
std::vector<WordCount> read_words(std::string_view text) {
  const Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_array()) return {};
  std::vector<WordCount> out;
  for (const auto& item : j) {
    if (!item.is_array() || item.size() != 3 || !item[0].is_string() || !item[1].is_number_integer() ||
        !item[2].is_number_integer()) {
      return {};
    }
    // A count above the signed range does not read.
    if ((item[1].is_number_unsigned() && item[1].get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) ||
        (item[2].is_number_unsigned() && item[2].get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
      return {};
    }
    out.push_back(WordCount{item[0].get<std::string>(), item[1].get<std::int64_t>(), item[2].get<std::int64_t>()});
  }
  return out;
}

const std::string* find(const SettingsSet& set, std::string_view key) {
  auto it = set.find(std::string(key));
  return it == set.end() ? nullptr : &it->second;
}

}  // namespace


namespace vault {

Result<std::pair<SettingsSet, std::int64_t>> shared_settings(const Store& store, SecretStore& secrets) {
  auto rows = store::all_settings(store);
  if (!rows) return fail(rows.error());

  std::int64_t time = 0;
  if (const std::string* at = find(*rows, settings::kChangedAt)) time = decimal::parse_signed(*at).value_or(0);

  SettingsSet set;
  for (auto& [key, value] : *rows) {
    if (settings::follows_you(key)) set.emplace_hint(set.end(), key, std::move(value));
  }
  auto ai_key = secrets.get(settings::kAiKeySecret);
  if (!ai_key) return fail(ai_key.error());
  if (*ai_key) set.emplace(settings::kAiKeyEntry, std::move(**ai_key));

  std::map<std::string, std::int64_t> times = settings::key_times(set);
  set.erase(std::string(settings::kKeyTimes));

  auto snapshot_text = store::setting(store, settings::kSnapshot);
  if (!snapshot_text) return fail(snapshot_text.error());
  const std::map<std::string, std::string> snapshot = read_snapshot(*snapshot_text);

  // Changed, new and gone keys all differ from the snapshot; they get this offer's time.
  const std::map<std::string, std::string> prints = settings::fingerprints(set);
  std::set<std::string> keys;
  for (const auto& [key, print] : snapshot) keys.insert(key);
  for (const auto& [key, print] : prints) keys.insert(key);
  const std::int64_t now = unix_now();
  bool stamped = false;
  for (const std::string& key : keys) {
    const std::string* before = find(snapshot, key);
    const std::string* after = find(prints, key);
    if (before != nullptr && after != nullptr && *before == *after) continue;
    times[key] = now;
    stamped = true;
  }

  const std::string times_text = dump(Json(times)).value_or("{}");
  if (stamped) {
    // An unwritable snapshot is stored empty: every key then counts as changed at the next offer,
    // which costs a resend but loses nothing.
    const std::string prints_text = dump(Json(prints)).value_or("");
    if (auto saved = store::save_offered_settings(store, prints_text, times_text); !saved) return fail(saved.error());
  }
  set[std::string(settings::kKeyTimes)] = times_text;
  return std::pair{std::move(set), time};
}

SettingsSet merge_settings(const SettingsSet& first, std::int64_t first_time, const SettingsSet& second,
                           std::int64_t second_time) {
  const std::map<std::string, std::int64_t> times_a = settings::key_times(first);
  const std::map<std::string, std::int64_t> times_b = settings::key_times(second);
  auto time_in = [](const std::map<std::string, std::int64_t>& times, const std::string& key) -> std::int64_t {
    auto it = times.find(key);
    return it == times.end() ? 0 : it->second;
  };

  SettingsSet merged;
  std::map<std::string, std::int64_t> times;
  auto visit = [&](const std::string& key) {
    if (key == settings::kKeyTimes || times.contains(key)) return;
    const std::int64_t ta = time_in(times_a, key);
    const std::int64_t tb = time_in(times_b, key);
    const std::string* a = find(first, key);
    const std::string* b = find(second, key);
    auto as_view = [](const std::string* v) { return v ? std::optional<std::string_view>(*v) : std::nullopt; };
    bool second_wins = ta < tb || (ta == tb && first_time < second_time);
    // Two copies of one person: the later edit of the entry itself decides, whatever the keys'
    // change times say.
    if (auto newer = people::newer_copy(key, as_view(a), as_view(b))) second_wins = *newer;
    // A winner without the key is a deletion: the key stays out.
    if (const std::string* winner = second_wins ? b : a) merged.emplace(key, *winner);
    times[key] = std::max(ta, tb);
  };
  for (const auto& [key, value] : first) visit(key);
  for (const auto& [key, value] : second) visit(key);

  // Keys deleted on both sides keep their times, so the deletion goes on winning.
  for (const auto* side : {&times_a, &times_b}) {
    for (const auto& [key, t] : *side) {
      auto [it, added] = times.emplace(key, t);
      if (!added) it->second = std::max(it->second, t);
    }
  }
  merged[std::string(settings::kKeyTimes)] = dump(Json(times)).value_or("{}");
  return merged;
}

Result<void> apply_shared_settings(const Store& store, SecretStore& secrets, const SettingsSet& set,
                                   std::int64_t time) {
  store::SettingsIntake in;
  in.follows = &settings::follows_you;
  for (const auto& [key, value] : set) {
    // A key this device does not follow is left out; the next offer then records it as gone.
    if (settings::follows_you(key)) in.rows.emplace_hint(in.rows.end(), key, value);
  }
  if (const std::string* words = find(set, "filter:words")) in.words = read_words(*words);
  for (auto it = set.lower_bound(std::string(kMarkPrefix)); it != set.end() && it->first.starts_with(kMarkPrefix);
       ++it) {
    if (auto mark = MarkCopy::read(it->second)) in.marks.push_back(std::move(*mark));
  }
  in.received = &set;
  for (auto it = set.lower_bound(std::string(kSortPrefix)); it != set.end() && it->first.starts_with(kSortPrefix);
       ++it) {
    // The tabs "people" and "notifications" were joined into "general".
    const bool joined = it->second == "people" || it->second == "notifications";
    // Tabs are filed by the trimmed, lower-cased address.
    std::string address = ascii::lower(ascii::trim(std::string_view(it->first).substr(kSortPrefix.size())));
    in.sender_tabs.emplace_back(std::move(address), joined ? std::string("general") : it->second);
  }
  const std::string* screener = find(set, "screener");
  in.release_all_screened = screener == nullptr || *screener != "on";
  for (auto it = set.lower_bound(std::string(kScreenOkPrefix));
       it != set.end() && it->first.starts_with(kScreenOkPrefix); ++it) {
    in.released_senders.push_back(it->first.substr(kScreenOkPrefix.size()));
  }
  const std::string* pictures = find(set, "sender_pictures");
  in.clear_pictures = pictures != nullptr && *pictures == "off";

  in.rows[std::string(settings::kChangedAt)] = std::to_string(time);
  // The snapshot of what was applied, so the next offer finds nothing changed here.
  SettingsSet applied = set;
  applied.erase(std::string(settings::kKeyTimes));
  in.rows[std::string(settings::kSnapshot)] = dump(Json(settings::fingerprints(applied))).value_or("");

  // The API key is written last, just before the store commits; should the commit then fail,
  // the key that was there goes back, so the secret and the rows never disagree.
  auto earlier_key = secrets.get(settings::kAiKeySecret);
  if (!earlier_key) return fail(earlier_key.error());
  const std::string* received_key = find(set, settings::kAiKeyEntry);
  bool key_written = false;
  auto write_key = [&]() -> Result<void> {
    auto done = received_key ? secrets.set(settings::kAiKeySecret, *received_key)
                             : secrets.remove(settings::kAiKeySecret);
    key_written = static_cast<bool>(done);
    return done;
  };
  auto taken = store::take_in_settings(store, in, write_key);
  if (!taken && key_written) {
    // Best effort: the store's failure is what the caller needs to hear.
    (void)(*earlier_key ? secrets.set(settings::kAiKeySecret, **earlier_key)
                        : secrets.remove(settings::kAiKeySecret));
  }
  return taken;
}

}  // namespace vault
}  // namespace velmio
