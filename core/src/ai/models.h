// The eight language-model services a user can bring a key for, the saved model choice, and the
// rules that turn a key's model list into a fast and a smart model.
//
// Pure; any thread.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmio::ai {

// One row of the built-in service table.
struct Service {
  std::string_view id;         // the name in settings and commands
  std::string_view name;       // the name the user sees
  std::string_view base;       // the API base address; clients append their paths
  std::string_view keys_page;  // where the user makes an API key
  std::span<const std::string_view> smart_words;
  std::span<const std::string_view> fast_words;
  bool openai_style = false;   // chat-completions API; false: the Anthropic Messages API
};

// The table, in the order Settings › AI lists it ("anthropic" first).
std::span<const Service> services();
// The row of `id`, or none.
const Service* find_service(std::string_view id);
// The Anthropic row (the default service).
const Service& anthropic();

// The models of the Anthropic service when its key lists none.
inline constexpr std::string_view kFallbackSmart = "claude-sonnet-5-5";
inline constexpr std::string_view kFallbackFast = "claude-haiku-5-5";

// The saved model choice (settings row "ai_picks").
struct Picks {
  std::string fast;    // the model of fast requests; empty when none was found
  std::string chosen;  // the user's smart model; empty: chosen automatically
  std::vector<std::string> models;
  bool operator==(const Picks&) const = default;
};

// {"fast", "chosen", "models"}, in that order.
std::string picks_json(const Picks& picks);
// The picks of a stored text; anything that is not an object with the three members of their
// types (a text, a text, a list of texts) reads as empty picks.
Picks read_picks(std::string_view text);
// The picks a command-line program keeps: none for codex; "haiku", "sonnet", "opus" for claude.
Picks plan_picks(bool codex);

// Up to two numbers: the pieces of one or two digits between non-digits, the first two.
std::vector<int> version_of(std::string_view model);
// The list cleaned: leading "models/" removed, the ids of non-chat models dropped, sorted newest
// version first (then shorter, then by bytes), duplicates merged, at most 100.
std::vector<std::string> usable_models(std::span<const std::string> ids);
// The first model a word picks (a model without "preview" or "-exp" before one with), words in
// their order; without a hit the first model that is no preview, else the first; none without
// models.
std::optional<std::string> pick_model(std::span<const std::string> models, std::span<const std::string_view> words);
// The model id of one request (may be the empty text for an OpenAI-style service).
std::string model_for(const Service& service, const Picks& picks, bool smart);

}  // namespace velmio::ai
