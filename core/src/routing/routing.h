// How every assistant feature asks a language model: a system text, a user text and a JSON schema
// go in, one text meant to hold a JSON object comes out. The credential decides who answers: the
// on-device model ("on-device"), the AI program chosen in Settings › AI ("plan"), or an API key
// (the user's stored key, or the key a host includes). For a key the request goes to the saved
// service with its saved model picks, or, on the host's included key, to Anthropic past the
// included-key gate; a model the service no longer knows makes one refresh of the model list and
// one more send.
//
// Nothing is kept between requests: the settings, the secret and the picks are read afresh each
// time. No lock is held here, so many requests run at once (the AI filters send several).
//
// While the AI service holds a scripted model (tests), the credential is the script's and every
// request goes to it.
//
// Threads: any, several at once; a request blocks its thread until it has an answer.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "ai/clients.h"
#include "base/error.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::routing {

// The credential text of the on-device model, and the marker of the chosen AI program.
inline constexpr std::string_view kOnDevice = "on-device";
inline constexpr std::string_view kPlan = "plan";

// Who answers, the first rule that applies: an AI program chosen ("ai_via" "claude_code" or
// "codex") -> "plan"; a stored key (secret "ai-key") -> that key; the host's included key ->
// that key; on_device::on_device_in_use -> "on-device"; else none. A failed read of the setting,
// the secret or the on-device test comes back as it is.
[[nodiscard]] Result<std::optional<std::string>> ai_credential(const Services& services);

// The same for the Ask and chat screens: "on-device" while "ask_ai_apple" is "on" and the host's
// model is ready; else ai_credential. A failed read of the setting comes back as it is.
[[nodiscard]] Result<std::optional<std::string>> ask_ai_credential(const Services& services);

// One request. `live` (optional) receives the whole answer text so far while a back end that
// streams is writing it; it is not called after this returns. `smart` asks for the service's
// better model. The answer text as the back end gives it: unchanged from the Anthropic client
// (callers cut a code fence themselves), or the CoreError of the back end or of a failed read.
[[nodiscard]] Result<std::string> ask_model(const Services& services, std::string_view credential,
                                            std::string_view system, std::string_view user,
                                            const nlohmann::json& schema, const ai::LiveCallback* live, bool smart);

// ask_model with the fast model and no live callback.
[[nodiscard]] Result<std::string> ask_ai(const Services& services, std::string_view credential,
                                         std::string_view system, std::string_view user, const nlohmann::json& schema);
// ask_model with the smart model and no live callback.
[[nodiscard]] Result<std::string> ask_writer(const Services& services, std::string_view credential,
                                             std::string_view system, std::string_view user,
                                             const nlohmann::json& schema);
// ask_model with the smart model, watched as it is written.
[[nodiscard]] Result<std::string> ask_writer_live(const Services& services, std::string_view credential,
                                                  std::string_view system, std::string_view user,
                                                  const nlohmann::json& schema, const ai::LiveCallback& live);

// The system text a program receives: the system text, two line feeds, "Reply with only a JSON
// object matching this JSON schema, with no other text:", one space and the compact schema.
std::string with_program_template(std::string_view system, const nlohmann::json& schema);

}  // namespace velmio::routing
