// Drafts: the editor's state in the store from New, Reply, Reply all or Forward until the message
// is sent or thrown away, and the attachment files kept for them outside the database: one
// owner-only folder per draft under "drafts" in the data folder, one file per attachment named
// by its random id. Any thread; two saves of one draft are last-writer-wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "compose/body.h"
#include "drafts/commands.h"
#include "model/model.h"

namespace velmio {
class Store;
struct Services;
}  // namespace velmio

namespace velmio::drafts {

// The sizes of one draft's attachments add up to at most this (25 MiB): the message's limit.
inline constexpr std::uint64_t kMaxDraftAttachmentBytes = compose::kMaxMessageBytes;

// A new draft: the starting signature; for replies and forwards the answered message's subject,
// quote (replies only while "quote" is "on"), recipients and sender alias, and OpenPGP flags
// when it was encrypted. A body that cannot be fetched leaves the quote its header lines only.
// A forward copies the body's attachments that are not inline (the raw message is downloaded
// only then). Invalid "Bad request." for an unknown mode, "Choose a message first." for a reply
// or forward without a message; store and download errors as they come. Failures after the row
// was stored leave it (with the files written so far).
[[nodiscard]] Result<Draft> draft_new(const Services& s, const NewDraft& request);

// Stores the editor's fields under the chosen account (a server copy left on the old account's
// server is queued for removal there); the sender is one of that account's aliases in its own
// spelling, or empty for the main address; encrypt and sign change only when given; plain_ok
// is only ever set. Answers the draft as stored.
[[nodiscard]] Result<Draft> draft_save(const Store& store, const SaveDraft& fields);

// Deletes the draft (queuing its server copy for removal), then its folder.
[[nodiscard]] Result<void> draft_discard(const Store& store, const std::filesystem::path& data_dir,
                                         std::int64_t draft_id);

// Adds one file given as standard base64 with padding. Invalid "That file couldn't be read."
// for other text; Send "too_big" past kMaxDraftAttachmentBytes in all; an empty mime is
// "application/octet-stream".
[[nodiscard]] Result<Draft> draft_add_attachment(const Store& store, const std::filesystem::path& data_dir,
                                                 std::int64_t draft_id, std::string_view name, std::string_view mime,
                                                 std::string_view data);

// Removes the attachment with that id and its file; an id the draft does not have answers the
// draft unchanged.
[[nodiscard]] Result<Draft> draft_remove_attachment(const Store& store, const std::filesystem::path& data_dir,
                                                    std::int64_t draft_id, std::string_view attachment_id);

// Writes one attachment file into the draft's folder (made owner-only) under a new random id of
// 24 hex characters: created new (never through a link, never over an existing file) with mode
// 0600; a failed write removes the partial file. Invalid "Could not save the attachment: ...".
[[nodiscard]] Result<DraftAttachment> write_draft_file(const std::filesystem::path& data_dir, std::int64_t draft_id,
                                                       std::string_view name, std::string_view mime,
                                                       std::string_view bytes);

// Copies the attachments of the raw message that are not inline (parsed as `body`) into the
// draft's folder, then stores the draft's attachment list. One that cannot be taken out of the
// message is skipped; a failed write is the answer.
[[nodiscard]] Result<void> copy_attachment_files(const Store& store, const std::filesystem::path& data_dir,
                                                 std::string_view raw, const Body& body, Draft& draft);

// Deletes the draft's folder with everything in it; a failure is ignored.
void remove_draft_files(const std::filesystem::path& data_dir, std::int64_t draft_id);

// Takes the id out of the engine's drafts being sent.
void release_send(const Services& s, std::int64_t draft_id);
// Deletes every draft marked sent but still stored, with its folder and team base, and takes
// its id out of the drafts being sent. Failures skip that draft; a failed read stops silently.
void clear_sent_drafts(const Services& s);

// The addresses a plain reply to the message would go to.
[[nodiscard]] Result<std::vector<std::string>> reply_goes_to(const Store& store, std::int64_t account_id,
                                                             std::int64_t message_id);

// Records the team state a reply starts from (team/team.h's note_team_draft in the program).
using NoteTeamDraft = std::function<Result<void>(std::int64_t draft_id, const Account& account,
                                                 std::string_view thread_id)>;

// The team steps after a new draft: its old team base is dropped, and in a team's shared inbox a
// reply with a parent notes the thread it answers. The first error is the answer; the draft stays.
[[nodiscard]] Result<void> note_new_draft_team(const Store& store, const Draft& draft, std::int64_t account_id,
                                               const NoteTeamDraft& note);

}  // namespace velmio::drafts
