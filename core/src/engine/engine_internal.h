// The engine's state, private to engine/: what engine.cpp and sync.cpp work on. Shared state sits
// next to the mutex that guards it; each service locks itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <span>

#include "engine/commands.h"
#include "drafts/drafts.h"
#include "engine/engine.h"
#include "services/host.h"
#include "services/mail_access.h"
#include "engine/seams.h"
#include "followups/sequences.h"
#include "drafts/server_drafts.h"
#include "services/sign_in_service.h"
#include "files/files.h"
#include "newmail/context.h"
#include "newmail/pipeline.h"
#include "secrets/secrets.h"
#include "store/store.h"
#include "sync/limits.h"
#include "sync/watch.h"

namespace velmio {

struct Engine::State {
  State(Store store, std::shared_ptr<SecretStore> secrets, Host host, sync::Limits options, Seams seams);

  Store store;
  std::shared_ptr<SecretStore> secrets;
  Host host;
  sync::Limits options;
  bool check_server_addresses = false;  // off in this system; no operation turns it on
  std::span<const CommandRow> commands;  // the program's table unless a test gave one

  // ---- the services (each locks itself) ----
  std::unique_ptr<SignInService> sign_in;
  std::unique_ptr<MailAccess> mail;
  std::unique_ptr<files::SavedFiles> saved_files;

  mutable std::mutex seams_mutex;
  Seams seams;  // its connector and clock only; guarded by seams_mutex

  // ---- the account sync ----
  std::mutex syncing_mutex;
  std::set<std::int64_t> syncing;  // guarded by syncing_mutex
  sync::WatchService watches;  // every account's current watch and the round's length; locks itself

  // ---- the new-mail pipeline ----
  std::shared_ptr<NewMailPipeline> pipeline;  // the real steps unless a test gave others
  newmail::InboxGates gates;  // locks itself
  std::atomic<bool> meaning_run{false};  // set while newmail::work_out_meanings runs

  // ---- sending ----
  engine::SendingDrafts sending_drafts;  // locks itself
  engine::UploadAttempts upload_attempts;  // locks itself
  engine::HeldRuns held_runs;  // locks itself: the follow-up runs a runner call works on
};

}  // namespace velmio
