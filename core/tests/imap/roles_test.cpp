// Folder roles: names, special-use attributes, one folder per role.
#include <gtest/gtest.h>

#include "imap/connection.h"

namespace velmio::imap {
namespace {

// The path is compared as a whole and without regard to ASCII letter case, with no trimming,
// splitting or decoding first. So `SENT ITEMS` is sent, while ` Sent` with its leading space,
// `INBOX.Sent` below a parent and the still encoded `Entw&APw-rfe` stay plain folders. The last
// row holds the non-ASCII letter U+0130, which must not be folded into a match.
TEST(FolderRoles, RoleFromTheWholeName) {
  struct Case {
    std::string_view path, role;
  };
  const Case cases[] = {
      {"INBOX", "inbox"},         {"inbox", "inbox"},           {"iNbOx", "inbox"},
      {"Sent", "sent"},           {"Sent Mail", "sent"},        {"SENT ITEMS", "sent"},        {"sent messages", "sent"},
      {"Draft", "drafts"},        {"Drafts", "drafts"},         {"Trash", "trash"},            {"Bin", "trash"},
      {"Deleted", "trash"},       {"Deleted Items", "trash"},   {"deleted messages", "trash"}, {"Junk", "junk"},
      {"Spam", "junk"},           {"Bulk Mail", "junk"},        {"Junk Email", "junk"},        {"Archive", "archive"},
      {"Archives", "archive"},    {"INBOX.Sent", "folder"},     {"[Gmail]/Sent Mail", "folder"}, {" Sent", "folder"},
      {"Entw&APw-rfe", "folder"}, {"", "folder"},               {"Sent\xc4\xb0tems", "folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(role_word(role_from_name(c.path)), c.role);
  }
}

// An attribute decides the role before the name is looked at, and the bool at the end of
// `Classified` is true exactly in the rows where an attribute did so. `one_folder_per_role`
// depends on that flag. `\Noselect` and `\Flagged` give no folder at all, even next to `\Sent`.
TEST(FolderRoles, ClassifyReadsAttributesThenNameAndDecodesTheLastLevel) {
  struct Case {
    std::string_view name;
    ListEntry entry;
    std::optional<Classified> want;
  };
  // The path is kept as the server sent it, since commands have to name it that way; only the
  // display name is split at the delimiter and decoded. In `Entw&APw-rfe` the part `APw` is
  // modified UTF-7 for U+00FC, which becomes the bytes C3 BC, and `&-` stands for a plain
  // ampersand.
  const Case cases[] = {
      {"inbox any spelling", {{}, "/", "iNbOx"}, Classified{{"iNbOx", "Inbox", FolderRole::Inbox}, false}},
      {"name only", {{"\\HasNoChildren"}, "/", "Sent Items"}, Classified{{"Sent Items", "Sent Items", FolderRole::Sent}, false}},
      {"attribute below a parent", {{"\\HasNoChildren", "\\Sent"}, "/", "[Gmail]/Sent Mail"}, Classified{{"[Gmail]/Sent Mail", "Sent Mail", FolderRole::Sent}, true}},
      {"last attribute wins", {{"\\Trash", "\\Junk"}, ".", "X"}, Classified{{"X", "X", FolderRole::Junk}, true}},
      {"attribute case", {{"\\DRAFTS"}, ".", "Entw&APw-rfe"}, Classified{{"Entw&APw-rfe", "Entw\xc3\xbc" "rfe", FolderRole::Drafts}, true}},
      {"all is archive", {{"\\All"}, "/", "[Gmail]/All Mail"}, Classified{{"[Gmail]/All Mail", "All Mail", FolderRole::Archive}, true}},
      {"noselect left out", {{"\\Sent", "\\Noselect"}, "/", "[Gmail]"}, std::nullopt},
      {"flagged view left out", {{"\\Flagged"}, "/", "Starred"}, std::nullopt},
      {"foreign name decoded only", {{}, ".", "Entw&APw-rfe"}, Classified{{"Entw&APw-rfe", "Entw\xc3\xbc" "rfe", FolderRole::Folder}, false}},
      {"ampersand", {{}, "/", "Bills &- Tax"}, Classified{{"Bills &- Tax", "Bills & Tax", FolderRole::Folder}, false}},
      {"unclosed ampersand", {{}, "/", "A&B"}, Classified{{"A&B", "A&B", FolderRole::Folder}, false}},
      {"delimiter splits", {{}, "/", "Work/Clients"}, Classified{{"Work/Clients", "Clients", FolderRole::Folder}, false}},
      {"no delimiter keeps whole path", {{}, std::nullopt, "Work/Clients"}, Classified{{"Work/Clients", "Work/Clients", FolderRole::Folder}, false}},
      {"trailing delimiter gives empty name", {{}, "/", "Work/"}, Classified{{"Work/", "", FolderRole::Folder}, false}},
      {"role by name on the whole path only", {{}, ".", "INBOX.Trash"}, Classified{{"INBOX.Trash", "Trash", FolderRole::Folder}, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_folder(c.entry), c.want);
  }
}

// Keeps the order of the folders, so the cases below can tell which of two rivals held on to the
// role.
std::vector<std::string> roles(const std::vector<RemoteFolder>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(std::string(role_word(f.role)));
  return out;
}

TEST(FolderRoles, OneFolderPerRole) {
  auto classify_all = [](std::vector<ListEntry> entries) {
    std::vector<Classified> out;
    for (const auto& e : entries)
      if (auto c = classify_folder(e)) out.push_back(*c);
    // This needs the full list at once: a folder found later by its attribute can take the role
    // from an earlier one found by its name.
    return one_folder_per_role(out);
  };
  struct Case {
    std::string_view name;
    std::vector<ListEntry> entries;
    std::vector<std::string> want;
  };
  // The loser is kept as an ordinary folder, not dropped. In the first row `Sent` matches by name,
  // then `Provider/Sent Mail` carries `\Sent`, so the result is folder, sent. Between equals the
  // first wins, and inbox is exempt from the rule.
  const Case cases[] = {
      {"attribute beats an earlier name", {{{}, "/", "Sent"}, {{"\\Sent"}, "/", "Provider/Sent Mail"}}, {"folder", "sent"}},
      {"attribute beats a later name", {{{"\\Sent"}, "/", "Outbox"}, {{}, "/", "Sent"}}, {"sent", "folder"}},
      {"first attribute wins", {{{"\\Trash"}, "/", "A"}, {{"\\Trash"}, "/", "B"}}, {"trash", "folder"}},
      {"first name wins", {{{}, "/", "Trash"}, {{}, "/", "Deleted Items"}}, {"trash", "folder"}},
      {"inbox and folders repeat", {{{}, "/", "INBOX"}, {{}, "/", "inbox"}, {{}, "/", "a"}, {{}, "/", "b"}}, {"inbox", "inbox", "folder", "folder"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(roles(classify_all(c.entries)), c.want);
  }
}

}  // namespace
}  // namespace velmio::imap
