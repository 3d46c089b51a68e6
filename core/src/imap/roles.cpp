// Folder roles: which listed folder is the one Sent, Drafts, Trash, Junk or Archive folder.
// Special-use attributes beat names; names are a fixed English list matched on the whole path;
// each role goes to the first folder in server order. The user's choices, which overrule all of it,
// are applied by the sync (sync/pass.h).
#include <set>

#include "imap/connection.h"
#include "base/ascii.h"

namespace velmio {
namespace imap {
std::string role_from_name(std::string_view path) {
  struct Name {
    std::string_view name, role;
  };
  static constexpr Name names[] = {
      {"inbox", "inbox"},           {"sent", "sent"},       {"sent mail", "sent"},         {"sent items", "sent"},
      {"sent messages", "sent"},    {"draft", "drafts"},    {"drafts", "drafts"},          {"trash", "trash"},
      {"bin", "trash"},             {"deleted", "trash"},   {"deleted items", "trash"},    {"deleted messages", "trash"},
      {"junk", "junk"},             {"spam", "junk"},       {"bulk mail", "junk"},         {"junk email", "junk"},
      {"archive", "archive"},       {"archives", "archive"},
  };
  std::string lower = ascii::lower(path);
  for (const auto& n : names)
    if (lower == n.name) return std::string(n.role);
  return "folder";
}

std::optional<Classified> classify_folder(const ListEntry& entry) {
  std::optional<std::string> role;
  for (const auto& attr : entry.attributes) {
    // Attribute names are case-insensitive on the wire.
    std::string a = ascii::lower(attr);
    if (a == "\\noselect" || a == "\\flagged") return std::nullopt;
    if (a == "\\all" || a == "\\archive") role = "archive";
    else if (a == "\\drafts") role = "drafts";
    else if (a == "\\junk") role = "junk";
    else if (a == "\\sent") role = "sent";
    else if (a == "\\trash") role = "trash";
  }
  Classified c;
  c.from_attribute = role.has_value();
  c.folder.path = entry.mailbox;
  c.folder.role = role ? *role : role_from_name(entry.mailbox);
  std::string_view last = entry.mailbox;
  if (entry.delimiter && !entry.delimiter->empty()) {
    auto at = last.rfind(*entry.delimiter);
    if (at != std::string_view::npos) last = last.substr(at + entry.delimiter->size());
  }
  c.folder.name = c.folder.role == "inbox" ? "Inbox" : mutf7::decode(last);
  return c;
}

std::vector<RemoteFolder> one_folder_per_role(const std::vector<Classified>& folders) {
  std::set<std::string> by_attribute;
  for (const auto& c : folders)
    if (c.from_attribute) by_attribute.insert(c.folder.role);
  std::set<std::string> given;
  std::vector<RemoteFolder> out;
  out.reserve(folders.size());
  for (const auto& c : folders) {
    RemoteFolder f = c.folder;
    if (f.role != "inbox" && f.role != "folder") {
      if (!c.from_attribute && by_attribute.count(f.role)) {
        f.role = "folder";
      } else if (!given.insert(f.role).second) {
        f.role = "folder";
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace imap

}  // namespace velmio
