// The rules the store keeps between its rows, checked all at once: for tests after every change
// and for a store reopened after its process was killed. Each rule is one query over the file as
// it stands; nothing here repairs what it finds.
//
// The rules, as the store's writes maintain them:
//   - the database file is sound (SQLite's own integrity check) and every foreign key points at a
//     row that exists;
//   - a message lies in its own account: its folder belongs to the account the row names, so the
//     message's conversation (account, thread id) is one of that account's;
//   - copies of one mail (the same Message-ID in one account) sit in one conversation, since
//     threading joins a copy to the thread of the copies already stored and merges move whole
//     threads;
//   - no body without its message, and each message's has_body and has_files marks agree with
//     its stored body (the schema's triggers keep them);
//   - the search index holds exactly one row per stored message, under the message's id;
//   - each folder's stored counts are those of its mail: message_count is its number of messages,
//     and folder_unread holds, per conversation and message key with unseen mail, exactly the
//     unseen, shown and held numbers of those messages (the folder list reads them in place of
//     counting, so both its total and its unread counts, per conversation or per mail, follow).
// Keyed rows that outlive their mail on purpose (verdicts, training marks, rule and image marks
// keyed by message key; thread marks and tags) are not rules here.
#pragma once

#include "base/error.h"

namespace velmio {

class Store;

namespace store {

// Runs every rule above on the store's writer connection (it waits for a write in progress).
// Returns success when all hold; otherwise CoreError::Db whose text names the first broken rule
// and up to ten offending rows by id ("message 12", "body of message 7"). Fails with the
// database's own error when a query cannot run. Reads only; it takes a full pass over the file, so it is meant
// for tests and checks, not for every open.
[[nodiscard]] Result<void> check_invariants(const Store& store);

}  // namespace store
}  // namespace velmio
