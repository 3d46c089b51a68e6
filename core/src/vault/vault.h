// The note that something following the user changed, which pushes it to the vault, and the
// copies of records that travel as settings rows. The vault itself is vault/document.h and
// vault/sync.h; the set of followed settings it carries is vault/follow.h.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/model.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::vault {

// Notes a change of something that follows the user ("settings_changed_at" = now), then runs the
// vault sync, whose outcome is ignored: the change travels with the next sync that works. A store
// failure writing the note is returned. Any thread.
[[nodiscard]] Result<void> settings_changed(const Services& s);

// Publishes copies that travel as settings rows named `prefix` + a key: rows under the prefix
// that `rows` no longer holds are deleted, new and changed ones written, then the change noted
// (settings_changed).
[[nodiscard]] Result<void> publish_copies(const Services& s, std::string_view prefix,
                                          const std::map<std::string, std::string>& rows);

// Rewrites the "mark:" settings rows from the conversation marks (stale rows deleted, every
// current row written) and notes the change for the other devices. The first failure is
// returned; the rows written before it stay. Here rather than with the marks' commands because
// the rule step mutes conversations too, from below those commands.
[[nodiscard]] Result<void> marks_changed(const Services& s);

}  // namespace velmio::vault
