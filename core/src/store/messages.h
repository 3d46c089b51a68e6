// One conversation as the reader shows it, single messages, their copies and their flags.
//
// Built ahead of the features that will use them, and not called yet: thread_rfc_ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "store/json.h"
#include "store/store.h"

namespace velmio::store {

// The message id named by a "msg:" key: the text after "msg:" is a whole 64-bit decimal number
// with an optional sign and nothing else. None for any other key.
std::optional<std::int64_t> message_key_id(std::string_view thread_key);

// The conversation as the reader shows it, oldest first, one record per mail (message key). A "msg:"
// key names one message of this account (NotFound "message" otherwise), shown from any folder.
[[nodiscard]] Result<std::vector<MessageDetail>> get_thread(const Store& store, std::int64_t account_id,
                                                            std::string_view thread_key,
                                                            std::optional<std::int64_t> viewed_folder);
// The statement behind get_thread for a conversation id (?1 the account, ?2 the conversation, ?3
// the viewed folder), for the query-plan tests.
std::string thread_sql();
// NotFound "message" for an unknown id (reader).
[[nodiscard]] Result<MessageDetail> message_detail(const Store& store, std::int64_t message_id);
// Every stored copy of the thread (all folders); for a "msg:" key the copies of that one mail.
[[nodiscard]] Result<std::vector<ThreadCopy>> thread_copies(const Store& store, std::int64_t account_id,
                                                            std::string_view thread_key);
// NotFound "message" for an unknown id.
[[nodiscard]] Result<MessageLocation> message_location(const Store& store, std::int64_t message_id);
[[nodiscard]] Result<std::optional<std::string>> message_thread(const Store& store, std::int64_t message_id);
// (message key, thread key); no such message fails with the no-rows error.
[[nodiscard]] Result<std::pair<std::string, std::string>> key_and_thread(const Store& store, std::int64_t folder_id,
                                                                         std::uint32_t uid);
// The thread's Message-IDs dated on or before `latest`, each once, oldest first.
[[nodiscard]] Result<std::vector<std::string>> thread_rfc_ids(const Store& store, std::int64_t account_id,
                                                              std::string_view thread_key, std::int64_t latest);
[[nodiscard]] Result<std::optional<std::int64_t>> message_with_rfc(const Store& store, std::int64_t account_id,
                                                                   std::string_view rfc_id);
[[nodiscard]] Result<void> delete_message(const Store& store, std::int64_t message_id);
[[nodiscard]] Result<void> set_message_seen(const Store& store, std::int64_t message_id, bool seen);
[[nodiscard]] Result<void> set_message_flagged(const Store& store, std::int64_t message_id, bool flagged);
// Whether the thread holds encrypted mail; a "msg:" key of another account answers no.
[[nodiscard]] Result<bool> thread_encrypted(const Store& store, std::int64_t account_id, std::string_view thread_key);

}  // namespace velmio::store
