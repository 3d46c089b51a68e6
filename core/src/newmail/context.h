// What the new-mail pipeline's steps work with, lent by whoever runs them (the engine, or a test):
// references to long-lived things plus the connector of the bulk move. Valid for one run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "base/error.h"
#include "model/read.h"
#include "net/dns.h"
#include "services/hooks.h"

namespace velmio {

class NewMailPipeline;
class PaidAi;
class Store;

namespace newmail {

// The credential of the AI the user set up, or none (routing::ai_credential).
using AiCredentialOf = std::function<Result<std::optional<std::string>>()>;
// One request with the fast model (routing::ask_ai): the credential, the system text, the user
// text and the schema. It holds only what lives as long as the engine, so a request its caller
// stopped waiting for may run on.
using AskAi = std::function<Result<std::string>(const std::string& credential, const std::string& system,
                                                const std::string& user, const Json& schema)>;
// Up to three short replies for one message (assist::write_short_replies over the engine's
// services): the credential and the message id.
using WriteShortReplies =
    std::function<Result<std::vector<std::string>>(const std::string& credential, std::int64_t message_id)>;

// One gate per account, so two syncs of one account finishing together never run its rules and
// filters at the same time; and a narrower one around the spam filter's move of the account's
// mail, which "Not spam" takes too, so a press never runs beside the move that would take the
// mail to the spam folder after all. Gates are created on first use and never removed.
//
// Beside them, what the spam move took out of inboxes lately: a row drawn before the move names
// the inbox copy by its message id, and the move deletes that copy, so "Not spam" on such a row
// finds the mail in the spam folder by its message key. Any thread.
class InboxGates {
 public:
  std::shared_ptr<std::mutex> gate(std::int64_t account_id);
  std::shared_ptr<std::mutex> spam_move_gate(std::int64_t account_id);
  // Remembers that the spam move takes the message with this id; the oldest are forgotten first.
  void note_spam_moved(std::int64_t message_id, std::string message_key);
  // The message key of a message the spam move took; none when it took none of that id lately.
  std::optional<std::string> spam_moved_key(std::int64_t message_id);

 private:
  // Far more than one pass moves, and a few dozen kilobytes at most.
  static constexpr std::size_t kMovedKept = 1000;
  std::mutex mutex_;
  std::map<std::int64_t, std::shared_ptr<std::mutex>> gates_;       // guarded by mutex_
  std::map<std::int64_t, std::shared_ptr<std::mutex>> spam_moves_;  // guarded by mutex_
  // Message ids only grow, so the smallest is the oldest.
  std::map<std::int64_t, std::string> moved_;  // guarded by mutex_
};

struct Context {
  const Store& store;
  // The steps every run goes through (the real ones unless a test gave others).
  NewMailPipeline& steps;
  InboxGates& gates;
  // An authenticated IMAP session for a stored account, for the spam move.
  actions::Connect connect;
  const AlertSender& alert_sender;
  const NewMailListener& new_mail_listener;
  // The wall clock in Unix seconds (the engine's, which a test may move); empty: the system's.
  std::function<std::int64_t()> clock = nullptr;
  // The cloud AI service to use now (the engine's paid_ai); empty or null: none.
  std::function<std::shared_ptr<const PaidAi>()> paid_ai = nullptr;
  // The largest message whose body a sync downloads (sync::Limits): the rule step waits for the
  // body only of mail no larger.
  std::uint32_t max_body_bytes = 5'000'000;
  // Where the signature check looks up keys: the system's configuration unless a test names
  // servers.
  net::Dns dns{};
  // The signature checker to start; empty: velmio-dkim beside the running program.
  std::string signature_program{};
  // Where a step that fails without stopping the pass adds its line (the sync's problems);
  // null: nowhere. Set by act_on_new_mail for the filters it runs.
  std::vector<std::string>* problems = nullptr;
  // How the AI steps reach the AI the user set up; empty: no AI.
  AiCredentialOf ai_credential = nullptr;
  AskAi ask_ai = nullptr;
  // Publishes the conversation marks to the user's other devices (the engine's
  // vault::marks_changed, which also pushes to the vault); empty: nothing is published.
  std::function<Result<void>()> publish_marks = nullptr;
  // How the short-reply step writes; empty: no AI.
  WriteShortReplies write_short_replies = nullptr;
};

// What time it is for the steps: the context's clock, else the system's.
std::int64_t now(const Context& ctx);

}  // namespace newmail
}  // namespace velmio
