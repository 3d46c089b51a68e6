// Settings › AI: what answers the assistant features right now, the user's API key (saved only
// after the service has listed its models and answered a test request), the model that writes,
// the user's own AI programs (found, signed in, taken into use after a test) and this month's use.
//
// These read and write what the routing reads for every request (routing/routing.h): the secret
// "ai-key", the settings "ai_via" and "ai_service", and the saved picks ("ai_picks"). A key is
// never stored beside a service it was not tested with: the settings rows of a new key change in
// one transaction after the secret, and a failed transaction puts the previous secret back. No
// answer holds more of the key than its last four characters.
//
// Nothing is locked: the picks row is replaced whole, so of two changes at once the last wins.
// Threads: any, several at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret_text.h"
#include "services/args.h"  // AiAppArg: here "claude_code" or "codex"

namespace velmio {

struct Services;

struct AiKeyArg {
  SecretText key;
  std::optional<std::string> service;  // a service id; absent: the saved service
};

struct AiModelArg {
  std::string model;  // empty: chosen automatically
};

// One row of the service table as Settings › AI lists it.
struct AiServiceRow {
  std::string id;
  std::string name;
  std::string keys_page;
};

// The state of Settings › AI.
struct AiStatus {
  // Something answers plain requests: a program chosen, a key stored, a host's included key, or
  // the on-device model in use.
  bool has_key = false;
  // "ready", "not_this_mac", "turned_off", "downloading"; none without a model or for any other
  // state.
  std::optional<std::string> on_device;
  bool using_on_device = false;
  // The Ask and chat screens go to the on-device model.
  bool ask_on_device = false;
  // The host's included key answers plain requests.
  bool included = false;
  std::string via;                    // the setting "ai_via"
  std::optional<std::string> ending;  // the stored key's last four characters (all of a shorter one)
  std::string service;                // the saved service's id
  std::vector<AiServiceRow> services;
  std::vector<std::string> models;  // the saved picks' models
  std::string model;                // the user's chosen model; empty: automatic
};

// One of the user's AI programs.
struct PlanRow {
  std::string id;            // "claude_code", "codex"
  std::string name;          // "Claude", "ChatGPT"
  std::string program;       // "claude", "codex"
  std::string install_page;  // the vendor's page on installing the program
  bool found = false;
  bool signed_in = false;
};

struct SignInStarted {
  bool ok = true;
};

// This month's AI use (UTC month of the engine's clock).
struct AiSpend {
  std::int64_t calls = 0;
  // The month's estimated dollars on the user's Anthropic key; none for any other way of answering.
  std::optional<double> dollars;
  bool included = false;  // written only when true: the host's included key answers
};

namespace aisettings {

// The state. A failed read of the secret store, a setting or the picks is the answer.
[[nodiscard]] Result<AiStatus> ai_status(const Services& s);

// Checks the key with the service and saves it, then answers the state:
//   key empty once trimmed            ai_key     "Paste your key first."
//   service named but not in the table  invalid  "Bad request."
//   no fast model (OpenAI-style service)  ai_failed  "That service didn't list any models this key can use."
//   the model list or the test request refused: the client's AI error ("That key wasn't accepted.", ...)
// The service is the one named or the saved one; the key's form is never looked at. The test is
// one request with the question-reading instruction and schema and the text "emails from Ana" on
// the new fast model ("claude-haiku-5-5" on Anthropic when the key lists none); its answer is not
// read. Nothing is saved unless both succeeded.
[[nodiscard]] Result<AiStatus> ai_set_key(const Services& s, const AiKeyArg& arg);

// Without a program chosen, forgets the key and the picks; with one, goes back to the key
// ("ai_via" = "key") and forgets the program's picks, keeping the key. Answers the state.
[[nodiscard]] Result<AiStatus> ai_remove_key(const Services& s);

// "" chooses automatically again; a model of the saved list becomes the choice; anything else is
// invalid "Bad request.". Answers the state.
[[nodiscard]] Result<AiStatus> ai_choose_model(const Services& s, const AiModelArg& arg);

// Claude Code, then Codex, each found and asked for its sign-in now. A status command that fails,
// hangs or says something else reads as not signed in; this never fails for it.
std::vector<PlanRow> ai_plans(const Services& s);

// A test request through the program; on success it becomes the chosen program with its picks.
//   another id                  invalid    "Bad request." (nothing runs)
//   the program's failure       as ask_plan gives it (e.g. ai_key "Sign in to Claude again in Settings › AI.")
//   an answer without "true"    ai_failed  "That didn't give a usable answer."
[[nodiscard]] Result<AiStatus> ai_plan_use(const Services& s, const AiAppArg& arg);

// Starts the program's own sign-in and answers at once; the next ai_plans tells how it went.
//   another id            invalid    "Bad request."
//   program not found     ai_key     "Install it first."
//   start failed          ai_failed  "Couldn't open the sign-in page."
[[nodiscard]] Result<SignInStarted> ai_plan_sign_in(const Services& s, const AiAppArg& arg);

// This month's request count, with the dollars only while the user's own key on Anthropic answers
// (the sum as recorded, not rounded); on the host's included key, "included" and no dollars.
// Store and setting errors are the answer.
[[nodiscard]] Result<AiSpend> ai_spend(const Services& s);

// The last four characters of `key` (Unicode scalar values; all of a shorter key).
std::string key_ending(std::string_view key);

}  // namespace aisettings
}  // namespace velmio
