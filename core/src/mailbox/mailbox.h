// The mailbox on the server: creating a folder there and the text of one message. Any thread;
// each server step opens its own IMAP session through MailAccess.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/model.h"

namespace velmio {
class MailAccess;
class SecretStore;
class Store;
}  // namespace velmio

namespace velmio::mailbox {

// Command "create_folder": checks the name against the stored folders, creates the folder on
// the server (below "INBOX." or "INBOX/" when the server keeps its folders there; the name is
// sent in modified UTF-7), refreshes the stored folder list and answers the new folder.
[[nodiscard]] Result<Folder> create_folder(const Store& store, MailAccess& mail, std::int64_t account_id,
                                            std::string_view name);
// The stored body of a message, or the message downloaded, decoded (OpenPGP where it can) and
// stored. Errors of raw_message pass through.
[[nodiscard]] Result<Body> fetch_body(const Store& store, MailAccess& mail, SecretStore& secrets,
                                       std::int64_t message_id);
// The message's bytes exactly as its server folder gives them. Offline when the server cannot
// be reached; Invalid "This folder changed on the server. Refresh and try again." when the
// folder's UIDVALIDITY moved (nothing downloaded); NotFound "This message is no longer on the
// server." when the server has no such UID.
[[nodiscard]] Result<std::string> raw_message(const Store& store, MailAccess& mail, std::int64_t message_id);
// The message in the form it can be read: a PGP/MIME message opened with its account's ring
// (decrypted, or the signed part alone), any other message as raw_message gives it. Errors of
// raw_message and of finding the message pass through.
[[nodiscard]] Result<std::string> readable_message(const Store& store, MailAccess& mail, SecretStore& secrets,
                                                   std::int64_t message_id);
}  // namespace velmio::mailbox
