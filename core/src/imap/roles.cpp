// Folder roles: which listed folder is the one Sent, Drafts, Trash, Junk or Archive folder.
// Special-use attributes beat names; names are a fixed English list matched on the whole path;
// each role goes to the first folder in server order. The user's choices, which overrule all of it,
// are applied by the sync (sync/pass.h).
#include <set>

#include "imap/connection.h"
#include "base/ascii.h"

namespace velmio {

std::string_view role_word(FolderRole role) {
  switch (role) {
    case FolderRole::Inbox: return "inbox";
    case FolderRole::Sent: return "sent";
    case FolderRole::Drafts: return "drafts";
    case FolderRole::Trash: return "trash";
    case FolderRole::Junk: return "junk";
    case FolderRole::Archive: return "archive";
    case FolderRole::Folder: return "folder";
  }
  return "folder";
}

namespace imap {
FolderRole role_from_name(std::string_view path) {
  struct Name {
    std::string_view name;
    FolderRole role;
  };
  static constexpr Name names[] = {
      {"inbox", FolderRole::Inbox},
      {"sent", FolderRole::Sent},       {"sent mail", FolderRole::Sent},     {"sent items", FolderRole::Sent},
      {"sent messages", FolderRole::Sent},
      {"draft", FolderRole::Drafts},    {"drafts", FolderRole::Drafts},
      {"trash", FolderRole::Trash},     {"bin", FolderRole::Trash},          {"deleted", FolderRole::Trash},
      {"deleted items", FolderRole::Trash},                                  {"deleted messages", FolderRole::Trash},
      {"junk", FolderRole::Junk},       {"spam", FolderRole::Junk},          {"bulk mail", FolderRole::Junk},
      {"junk email", FolderRole::Junk},
      {"archive", FolderRole::Archive}, {"archives", FolderRole::Archive},
  };

  std::string lower = ascii::lower(path);
  for (const auto& n : names)
    if (lower == n.name) return n.role;
  return FolderRole::Folder;
}

std::optional<Classified> classify_folder(const ListEntry& entry) {
  std::optional<FolderRole> role;
  for (const auto& attr : entry.attributes) {
    // Attribute names are case-insensitive on the wire.
    std::string a = ascii::lower(attr);
    if (a == "\\noselect" || a == "\\flagged") return std::nullopt;
    if (a == "\\all" || a == "\\archive") role = FolderRole::Archive;
    else if (a == "\\drafts") role = FolderRole::Drafts;
    else if (a == "\\junk") role = FolderRole::Junk;
    else if (a == "\\sent") role = FolderRole::Sent;
    else if (a == "\\trash") role = FolderRole::Trash;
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
  c.folder.name = c.folder.role == FolderRole::Inbox ? "Inbox" : mutf7::decode(last);
  return c;
}

std::vector<RemoteFolder> one_folder_per_role(const std::vector<Classified>& folders) {
  std::set<FolderRole> by_attribute;
  for (const auto& c : folders)
    if (c.from_attribute) by_attribute.insert(c.folder.role);
  std::set<FolderRole> given;
  std::vector<RemoteFolder> out;
  out.reserve(folders.size());
  for (const auto& c : folders) {
    RemoteFolder f = c.folder;
    if (f.role != FolderRole::Inbox && f.role != FolderRole::Folder) {
      if (!c.from_attribute && by_attribute.count(f.role)) {
        f.role = FolderRole::Folder;
      } else if (!given.insert(f.role).second) {
        f.role = FolderRole::Folder;
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace imap

}  // namespace velmio
