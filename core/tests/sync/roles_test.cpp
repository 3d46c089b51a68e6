// The user's chosen folder roles over the detected ones.
#include <gtest/gtest.h>

#include "sync/pass.h"
#include "store/folders.h"

namespace velmio::sync {
namespace {

std::vector<std::string> roles(const std::vector<store::ServerFolder>& folders) {
  std::vector<std::string> out;
  for (const auto& f : folders) out.push_back(f.role);
  return out;
}

std::vector<std::string> paths(const std::vector<store::ServerFolder>& folders) {
  std::vector<std::string> out;
  for (const auto& f : folders) out.push_back(f.path + "|" + f.name);
  return out;
}

TEST(FolderRoles, TheUsersChoicesOverrideDetection) {
  std::vector<store::ServerFolder> detected{
      {"INBOX", "Inbox", "inbox"}, {"Archive", "Archive", "archive"}, {"Archive 2020", "Archive 2020", "folder"}, {"Sent", "Sent", "sent"}};
  AccountPrefs prefs;
  EXPECT_EQ(roles(with_chosen_roles(detected, prefs)), roles(detected));
  EXPECT_EQ(paths(with_chosen_roles(detected, prefs)), paths(detected));

  prefs.folder_roles = {{"Archive 2020", "archive"}};
  EXPECT_EQ(roles(with_chosen_roles(detected, prefs)), (std::vector<std::string>{"inbox", "folder", "archive", "sent"}));

  // The chosen folder is gone on the server: no folder holds the role until the choice changes.
  detected.erase(detected.begin() + 2);
  EXPECT_EQ(roles(with_chosen_roles(detected, prefs)), (std::vector<std::string>{"inbox", "folder", "sent"}));

  // Paths match exactly, case included.
  prefs.folder_roles = {{"sent", "trash"}};
  EXPECT_EQ(roles(with_chosen_roles(detected, prefs)), (std::vector<std::string>{"inbox", "archive", "sent"}));
}

}  // namespace
}  // namespace velmio::sync
