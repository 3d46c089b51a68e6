// The record of the engine's long-lived services a command handler receives: references only,
// built by the engine for each command and valid for as long as the engine lives. A handler
// hands each feature function just the services that function uses.
#pragma once

#include "services/host.h"

namespace velmio {

class MailAccess;
class SecretStore;
class SignInService;
class Store;
namespace files {
class SavedFiles;
}  // namespace files
namespace sync {
struct Limits;
}  // namespace sync

struct Services {
  const Store& store;
  SecretStore& secrets;
  // Provider sign-in: configurations, token cache, plain HTTP client, limits, cancel signal.
  SignInService& sign_in;
  // Authenticated IMAP sessions for the accounts.
  MailAccess& mail;
  // The download folder and the files saved there in this run.
  files::SavedFiles& saved_files;
  // The shell's hooks and the data folder.
  const Host& host;
  // The sync limits the engine was built with.
  const sync::Limits& limits;
  // Whether servers found or reached must have public addresses (off in this system).
  bool check_server_addresses = false;
};

}  // namespace velmio
