// The SQL texts of the write path's hot statements: the store runs exactly these, and the
// query-plan tests check the plan of exactly these (a plan that walks an account or a folder for
// each new message returns the same rows, only thousands of times slower on a large store).
#pragma once

#include <string_view>

namespace velmio::store {

// The insert's look-ups. Each names its index: the planner, without statistics, served them from
// the account's list index and so walked every message of the account for each new one.
//
// The threads that hold one of the ids (a JSON array of hex texts in ?2), as a Message-ID or as
// a thread named after it.
inline constexpr std::string_view kThreadsOfIdsSql =
    "SELECT thread_id FROM messages INDEXED BY messages_rfc WHERE account_id = ?1 AND rfc_id IN "
    "(SELECT CAST(unhex(value) AS TEXT) FROM json_each(?2)) "
    "UNION ALL "
    "SELECT thread_id FROM messages INDEXED BY messages_thread WHERE account_id = ?1 AND thread_id IN "
    "(SELECT CAST(unhex(value) AS TEXT) FROM json_each(?2))";
// The subject rule's candidates: recent mail of the account with the same base subject.
inline constexpr std::string_view kSubjectCandidatesSql =
    "SELECT thread_id, from_addr, to_json, cc_json FROM messages INDEXED BY messages_base_subject "
    "WHERE account_id = ?1 AND base_subject = ?2 AND date BETWEEN ?3 AND ?4 "
    "ORDER BY date DESC LIMIT ?5";

// The per-message statements of a body download. Each is served by the index it names or by the
// (folder_id, uid) key, which the planner always takes for an equality on both.
inline constexpr std::string_view kMessageByUidSql = "SELECT id FROM messages WHERE folder_id = ?1 AND uid = ?2";
inline constexpr std::string_view kNoteBodyTrySql =
    "UPDATE messages SET body_tries = body_tries + 1 WHERE folder_id = ?1 AND uid = ?2";
inline constexpr std::string_view kBodiesWantedSql =
    "SELECT uid, size FROM messages INDEXED BY messages_bodies "
    "WHERE folder_id = ?1 AND has_body = 0 AND date >= ?2 AND size <= ?3 "
    "AND body_tries < 3 ORDER BY date DESC LIMIT ?4";
inline constexpr std::string_view kUidsWantingBodySql =
    "SELECT m.uid FROM messages m WHERE m.folder_id = ?1 AND m.uid IN (SELECT value FROM json_each(?2)) "
    "AND m.size <= ?3 AND NOT EXISTS (SELECT 1 FROM bodies b WHERE b.message_id = m.id)";
inline constexpr std::string_view kUidsWantingWayOutSql =
    "SELECT uid, from_addr FROM messages WHERE folder_id = ?1 AND uid IN (SELECT value FROM json_each(?2)) "
    "AND unsubscribe IS NULL AND auth = 'pass'";
// Body-less messages of folder ?1 with a copy elsewhere in the account that has the body, newest
// first, at most ?2: walked from the account's twin ids (CROSS JOIN keeps them the outer loop),
// not from every body-less message.
inline constexpr std::string_view kTwinsWantingBodySql =
    "SELECT m.id, (SELECT t.id FROM messages AS t INDEXED BY messages_rfc WHERE t.account_id = m.account_id "
    "AND t.rfc_id = m.rfc_id AND t.message_key = m.message_key AND t.id != m.id AND t.has_body = 1 LIMIT 1) AS twin "
    "FROM twin_ids AS w CROSS JOIN messages AS m INDEXED BY messages_rfc "
    "ON m.account_id = w.account_id AND m.rfc_id = w.rfc_id "
    "WHERE w.account_id = (SELECT account_id FROM folders WHERE id = ?1) AND m.folder_id = ?1 AND m.has_body = 0 "
    "AND twin IS NOT NULL ORDER BY m.date DESC LIMIT ?2";

}  // namespace velmio::store
