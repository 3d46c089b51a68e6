// Small pieces every store reader and writer shares: JSON text columns to records and back, and
// the two records that say where a stored message lives on the server.
//
// Column texts never fail to read: a damaged column reads as an empty list or no value, so one bad
// row shows as "no attachments" or "no recipients" and never blocks reading a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "model/derived.h"

namespace velmio {

// One stored copy of a message with where it lives.
struct ThreadCopy {
  std::int64_t id = 0;
  std::int64_t folder_id = 0;
  std::string path;
  std::string role;
  std::optional<std::uint32_t> uid_validity;
  std::uint32_t uid = 0;
  bool seen = false;
  bool flagged = false;
  bool is_draft = false;
  bool operator==(const ThreadCopy&) const = default;
};

// Where one message lives on the server.
struct MessageLocation {
  std::int64_t account_id = 0;
  std::string path;
  std::optional<std::uint32_t> uid_validity;
  std::uint32_t uid = 0;
  bool operator==(const MessageLocation&) const = default;
};

namespace store {

// Reads a JSON array of records (Addr, AttachmentInfo, DraftAttachment, spam::Reason). Anything
// else ("null", "", an object, a list with one unreadable element) gives an empty list.
template <class T>
std::vector<T> parse_json(std::string_view text) {
  auto items = rd::from_text<std::vector<T>>(text);
  return items ? std::move(*items) : std::vector<T>{};
}

// The compact stored text of a list; "[]" for an empty one. Never fails.
template <class T>
std::string json(const std::vector<T>& items) {
  return stored_text(items);
}

// The OpenPGP state of a body's pgp_json column; none for NULL or an unreadable text.
std::optional<PgpInfo> pgp_info(const std::optional<std::string>& text);

}  // namespace store
}  // namespace velmio
