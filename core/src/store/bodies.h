// Message bodies and the folders' body download queues.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "model/derived.h"
#include "model/model.h"
#include "store/store.h"

namespace velmio::store {

[[nodiscard]] Result<std::optional<Body>> body(const Store& store, std::int64_t message_id);
// Stores the body with what it yields (preview, facts, way out), all in one transaction.
[[nodiscard]] Result<void> save_body(const Store& store, std::int64_t message_id, const Body& body,
                                     const BodyDerived& derived);
// save_body with the body's search words noted, not indexed (search_batch.h): the commit does
// not wait for the indexes, and the body is found by its words once index_noted_bodies has run.
[[nodiscard]] Result<void> save_body_noted(const Store& store, std::int64_t message_id, const Body& body,
                                           const BodyDerived& derived);
// save_body for the message at (folder, uid); nothing when there is none.
[[nodiscard]] Result<void> save_body_by_uid(const Store& store, std::int64_t folder_id, std::uint32_t uid,
                                            const Body& body, const BodyDerived& derived);
// save_body_by_uid for several bodies of one folder in one transaction: a download batch is
// kept whole or not at all, and its pages are written once instead of once per body.
[[nodiscard]] Result<void> save_bodies_by_uid(const Store& store, std::int64_t folder_id,
                                              std::span<const FetchedBody> bodies);
// The folder's download queue: (uid, size), newest first.
[[nodiscard]] Result<std::vector<std::pair<std::uint32_t, std::uint32_t>>> bodies_wanted(
    const Store& store, std::int64_t folder_id, std::int64_t earliest, std::uint32_t size_limit, std::int64_t count);
// Of the uids, those stored without a body and within the size limit, in the given order.
[[nodiscard]] Result<std::vector<std::uint32_t>> uids_wanting_body(const Store& store, std::int64_t folder_id,
                                                                   std::span<const std::uint32_t> uids,
                                                                   std::uint32_t size_limit);
// The sender address of each message that may still take an unsubscribe link from its body, by
// uid.
using WayOutSenders = std::map<std::uint32_t, std::string>;
// Of the uids, those whose message may still take an unsubscribe link from its body: mail that
// passed authentication and has none yet (the body save only writes a link for those), with the
// sender the body scan compares link hosts with. Reading a body's HTML for a link costs a scan,
// so the sync asks this first.
[[nodiscard]] Result<WayOutSenders> uids_wanting_way_out(const Store& store, std::int64_t folder_id,
                                                         std::span<const std::uint32_t> uids);
// The sender to scan the body of message `uid` with; none when it takes no link from its body.
std::optional<std::string_view> way_out_sender(const WayOutSenders& senders, std::uint32_t uid);
[[nodiscard]] Result<void> note_body_tries(const Store& store, std::int64_t folder_id,
                                           std::span<const std::uint32_t> uids);
// Gives body-less copies the body of a twin in the same account; returns the number filled.
[[nodiscard]] Result<std::int64_t> copy_twin_bodies(const Store& store, std::int64_t folder_id, std::int64_t count);
[[nodiscard]] Result<bool> is_encrypted(const Store& store, std::int64_t message_id);
// Whether the message's stored body lists a file (an attachment other than an inline picture),
// told by the message's row without the body being read: a body of megabytes costs no more than
// any other. None when no body is stored (or no such message), and when the body has neither
// text nor HTML but OpenPGP state: an encrypted body stored without its content lists nothing
// of what is inside.
[[nodiscard]] Result<std::optional<bool>> stored_body_lists_files(const Store& store, std::int64_t message_id);
// Deletes the stored bodies that carry OpenPGP state, of one account's messages or (none) of all,
// so that they are fetched and read again with the keys as they are now. One statement.
[[nodiscard]] Result<void> pgp_forget_bodies(const Store& store, std::optional<std::int64_t> account_id);

}  // namespace velmio::store
