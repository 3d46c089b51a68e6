// The record of the long-lived services a command handler receives: references only, built by
// the engine for each command and valid for as long as the engine lives. A handler hands each
// feature function just the services that function uses; a feature never sees the engine.
#pragma once

#include <cstdint>
#include <mutex>

#include "services/host.h"

namespace velmio {

class AiService;
class AvatarService;
class HeldIds;
class MailAccess;
class Outside;
class SavedFiles;
class SecretStore;
class SignInService;
class TeamPresence;
class Store;
class UploadAttempts;
namespace sync {
struct Limits;
class WatchService;
}  // namespace sync

struct Services {
  const Store& store;
  SecretStore& secrets;
  // Provider sign-in: configurations, token cache, plain HTTP client, limits, cancel signal.
  SignInService& sign_in;
  // Authenticated IMAP sessions for the accounts.
  MailAccess& mail;
  // The download folder and the files saved there in this run.
  SavedFiles& saved_files;
  // The shell's hooks and the data folder.
  const Host& host;
  // The sync limits the engine was built with.
  const sync::Limits& limits;
  // The clock, and how mailboxes, outgoing servers and server searches are reached.
  Outside& outside;
  // The drafts being sent by this process.
  HeldIds& sending_drafts;
  // The draft uploads whose answer never came.
  UploadAttempts& upload_attempts;
  // The follow-up runs a runner call of this process works on.
  HeldIds& held_runs;
  // The accounts whose full sync runs in this process.
  HeldIds& syncing;
  // Every account's IMAP IDLE watch.
  sync::WatchService& watches;
  // The AI back ends' state: the dollars reserved on the host's included key.
  AiService& ai;
  // The sender pictures' services, client rules and download permits.
  AvatarService& avatars;
  // Held for the whole of a vault sync: this computer's runs take turns (vault/sync.h).
  std::mutex& vault_runs;
  // Each team's presence notes from its newest change-feed page (services/team_presence.h).
  TeamPresence& team_presence;
  // Whether servers found or reached must have public addresses (off in this system).
  bool check_server_addresses = false;

  // The clock's time in whole Unix seconds.
  std::int64_t unix_now() const;
};

}  // namespace velmio
