// Link warnings: the one-time repair of warnings stored before the current link rules.
#include "mailsync/links.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "classify/domains.h"
#include "classify/links.h"
#include "model/read.h"
#include "store/settings.h"
#include "store/spam.h"
#include "store/store.h"

namespace velmio::mailsync {
namespace {

constexpr std::string_view kDone = "link_warnings_rechecked_1";
constexpr std::string_view kLinkReason = "A link shows ";
// What a link warning added to the score.
constexpr std::int64_t kLinkPoints = 50;

// A warning still holds when the link check, run again on the stored body, still finds a link.
// Without a stored body there is nothing to run it on, so the warning stays.
bool stale(const store::LinkWarning& row) {
  if (row.html.empty()) return false;
  return !spam::misleading_link(row.html, spam::domain_of(row.from_addr), row.auth == "pass");
}

std::vector<spam::Reason> reasons_of(const std::string& json) {
  std::vector<spam::Reason> reasons;
  const auto doc = rd::parse_strict(json);
  if (!doc || !rd::read_value(rd::In{&doc->root(), &doc->repeated()}, reasons)) return {};
  return reasons;
}

}  // namespace

// Copies of one mail share its key and its verdict, so a key's warning goes only when it is stale
// in every copy. Each repaired verdict loses its link warning as it is saved, so a repair cut short
// by a store failure and run again never lowers a score twice; the settings row is written only
// after a complete run.
Result<void> recheck_link_warnings(const Store& store) {
  auto done = store::setting(store, kDone);
  if (!done) return fail(done.error());
  if (*done) return {};
  auto rows = store::link_warnings(store);
  if (!rows) return fail(rows.error());

  std::map<std::string, const store::LinkWarning*> stale_keys;  // key -> one of its rows, while all are stale
  std::map<std::string, bool> holds;                              // key -> some copy still warns
  for (const store::LinkWarning& row : *rows) {
    if (!stale(row)) holds[row.message_key] = true;
    stale_keys.emplace(row.message_key, &row);
  }
  for (const auto& [key, row] : stale_keys) {
    if (holds.count(key) != 0) continue;
    std::vector<spam::Reason> kept;
    for (spam::Reason& reason : reasons_of(row->reasons_json))
      if (!reason.text.starts_with(kLinkReason)) kept.push_back(std::move(reason));
    const std::int64_t score = std::max<std::int64_t>(row->score - kLinkPoints, 0);
    const bool scam = std::any_of(kept.begin(), kept.end(), [](const spam::Reason& r) { return r.scam; });
    if (auto saved = store::save_verdict(store, key, score, scam ? 1 : 0, kept); !saved) return fail(saved.error());
  }
  return store::set_setting(store, kDone, "1");
}

}  // namespace velmio::mailsync
