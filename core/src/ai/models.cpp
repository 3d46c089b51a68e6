/*
 * Holds the fixed table of services and decides which model id a request uses. A key's raw ids go
 * through usable_models, which drops non-chat models and sorts the newest first; pick_model relies
 * on that order, because it takes the first match it meets. The result is kept as Picks, written
 * and read back as JSON by picks_json and read_picks. At request time model_for combines the Picks
 * with the word lists of the service row. The tables are constant and nothing else is shared
 * between calls.
 */
#include "ai/models.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "base/ascii.h"

namespace velmio::ai {

namespace {

using namespace std::string_view_literals;

// Word lists for pick_model, in order of preference: an earlier word wins even if a later one
// matches a newer model. They must be lower case, since they are searched for in lower-cased ids.
// The service rows hold spans over these arrays, so the arrays need static storage.
constexpr std::array kAnthropicSmart{"sonnet"sv};
constexpr std::array kAnthropicFast{"haiku"sv};
constexpr std::array kOpenAiSmart{"mini"sv, "gpt"sv};
constexpr std::array kOpenAiFast{"luna"sv, "nano"sv, "mini"sv};
constexpr std::array kGeminiWords{"flash"sv};
constexpr std::array kXaiSmart{"grok"sv};
constexpr std::array kXaiFast{"fast"sv, "mini"sv, "grok"sv};
constexpr std::array kDeepSeekSmart{"chat"sv};
constexpr std::array kDeepSeekFast{"flash"sv, "chat"sv};
constexpr std::array kMistralSmart{"medium"sv, "small"sv};
constexpr std::array kMistralFast{"small"sv, "medium"sv};
constexpr std::array kGroqSmart{"70b"sv, "versatile"sv};
constexpr std::array kGroqFast{"instant"sv, "8b"sv, "llama"sv};
constexpr std::array kOpenRouterWords{"openrouter/auto"sv};

// Anthropic must stay at index 0, because anthropic() returns that row without searching. It is
// also the one row with openai_style false, which is what lets model_for use the built-in fallback
// ids.
const std::array<Service, 8> kServices{{
    {"anthropic", "Claude", "https://api.anthropic.com", "https://console.anthropic.com/settings/keys",
     kAnthropicSmart, kAnthropicFast, false},
    {"openai", "ChatGPT", "https://api.openai.com/v1", "https://platform.openai.com/api-keys", kOpenAiSmart,
     kOpenAiFast, true},
    {"gemini", "Gemini", "https://generativelanguage.googleapis.com/v1beta/openai", "https://aistudio.google.com/apikey",
     kGeminiWords, kGeminiWords, true},
    {"xai", "Grok", "https://api.x.ai/v1", "https://console.x.ai", kXaiSmart, kXaiFast, true},
    {"deepseek", "DeepSeek", "https://api.deepseek.com", "https://platform.deepseek.com/api_keys", kDeepSeekSmart,
     kDeepSeekFast, true},
    {"mistral", "Mistral", "https://api.mistral.ai/v1", "https://console.mistral.ai/api-keys", kMistralSmart,
     kMistralFast, true},
    {"groq", "Groq", "https://api.groq.com/openai/v1", "https://console.groq.com/keys", kGroqSmart, kGroqFast, true},
    {"openrouter", "OpenRouter", "https://openrouter.ai/api/v1", "https://openrouter.ai/keys", kOpenRouterWords,
     kOpenRouterWords, true},
}};

// Models that cannot answer a chat request with text (pictures, speech, search, embeddings, ...).
constexpr std::array kExcluded{"embed"sv,    "whisper"sv,  "tts"sv,      "audio"sv,  "image"sv,    "realtime"sv,
                               "moderation"sv, "transcri"sv, "dall"sv,     "sora"sv,   "guard"sv,    "ocr"sv,
                               "search"sv,   "research"sv, "codex"sv,    "instruct"sv, "computer"sv, "rerank"sv,
                               "aqa"sv,      "veo"sv,      "imagen"sv,   "live"sv,   "robotics"sv};
// The array's size is deduced from its words, so adding or removing one stops the build until this
// number is changed with it.
static_assert(kExcluded.size() == 23);

constexpr std::size_t kMostModels = 100;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// "-exp" also covers ids that spell out "-experimental".
bool is_preview(std::string_view id) { return contains(id, "preview") || contains(id, "-exp"); }

// Whether `lower` (a lower-case id) holds the word; "flash-lite" models are not "flash" ones.
bool holds_word(std::string_view lower, std::string_view word) {
  if (word == "flash" && contains(lower, "lite")) return false;
  return contains(lower, word);
}

}  // namespace

std::span<const Service> services() { return kServices; }

// The match is exact, including case. The pointer leads into the constant table, so it stays valid
// for the whole run; an unknown id gives null.
const Service* find_service(std::string_view id) {
  for (const Service& s : kServices) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

const Service& anthropic() { return kServices[0]; }

std::string picks_json(const Picks& picks) {
  // ordered_json keeps the members in the order they are added; the plain json type would sort
  // them by name.
  nlohmann::ordered_json j;
  j["fast"] = picks.fast;
  j["chosen"] = picks.chosen;
  j["models"] = picks.models;
  return j.dump();
}

Picks read_picks(std::string_view text) {
  // With exceptions switched off, broken text gives a discarded value, which is not an object and
  // so ends as empty picks on the next line.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return {};
  auto fast = j.find("fast");
  auto chosen = j.find("chosen");
  auto models = j.find("models");
  if (fast == j.end() || !fast->is_string() || chosen == j.end() || !chosen->is_string() || models == j.end() ||
      !models->is_array()) {
    return {};
  }
  Picks picks{fast->get<std::string>(), chosen->get<std::string>(), {}};
  for (const auto& m : *models) {
    // One entry of the wrong type discards the whole choice, including the fast and chosen models
    // already read, so a half-read list is never returned.
    if (!m.is_string()) return {};
    picks.models.push_back(m.get<std::string>());
  }
  return picks;
}

Picks plan_picks(bool codex) {
  if (codex) return {};
  return {"", "", {"haiku", "sonnet", "opus"}};
}

// Longer digit runs are skipped whole, which keeps dates out: "claude-3-20240229" gives {3}, and
// "gpt-4.1-mini" gives {4, 1}. An id without a short number gives an empty version, which sorts
// last in usable_models.
std::vector<int> version_of(std::string_view model) {
  std::vector<int> version;
  std::size_t i = 0;
  while (i < model.size() && version.size() < 2) {
    if (!is_digit(model[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < model.size() && is_digit(model[i])) ++i;
    std::size_t length = i - start;
    if (length <= 2) {
      int n = 0;
      for (std::size_t k = start; k < i; ++k) n = n * 10 + (model[k] - '0');
      version.push_back(n);
    }
  }
  return version;
}

std::vector<std::string> usable_models(std::span<const std::string> ids) {
  struct Entry {
    std::string id;
    std::vector<int> version;
  };
  std::vector<Entry> entries;
  for (const std::string& raw : ids) {
    std::string_view id = raw;
    while (id.starts_with("models/")) id.remove_prefix(7);
    std::string lower = ascii::lower(id);
    if (std::any_of(kExcluded.begin(), kExcluded.end(), [&](std::string_view w) { return contains(lower, w); })) {
      continue;
    }
    // The id keeps its own upper and lower case; the lowered copy serves only the exclusion test.
    entries.push_back({std::string(id), version_of(id)});
  }
  // Two entries tie only when their ids are identical, so duplicates end up side by side, which
  // the merging below depends on.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // Newest first; a version that starts another one is the older (4 before 4.1 is older).
    if (a.version != b.version) return b.version < a.version;
    if (a.id.size() != b.id.size()) return a.id.size() < b.id.size();
    return a.id < b.id;
  });
  std::vector<std::string> out;
  for (Entry& e : entries) {
    if (!out.empty() && out.back() == e.id) continue;
    if (out.size() == kMostModels) break;
    out.push_back(std::move(e.id));
  }
  return out;
}

// An earlier word's preview beats a later word's finished model: with the words "medium", "small"
// and the models "x-medium-preview", "x-small", the result is "x-medium-preview". Among several
// matches the first in the list wins, which is the newest when the list comes from usable_models.
std::optional<std::string> pick_model(std::span<const std::string> models, std::span<const std::string_view> words) {
  if (models.empty()) return std::nullopt;
  std::vector<std::string> lower;
  lower.reserve(models.size());
  for (const std::string& m : models) lower.push_back(ascii::lower(m));
  for (std::string_view word : words) {
    // Position of the first preview that holds this word, used only if no finished model holds it.
    std::optional<std::size_t> any;
    for (std::size_t i = 0; i < models.size(); ++i) {
      if (!holds_word(lower[i], word)) continue;
      if (!is_preview(models[i])) return models[i];
      if (!any) any = i;
    }
    if (any) return models[*any];
  }
  for (const std::string& m : models) {
    if (!is_preview(m)) return m;
  }
  return models.front();
}

// A smart request tries the user's choice, then a listed model matching a smart word, then the
// fallback id if an Anthropic list is empty. Whatever is left undecided is answered like a fast
// request.
std::string model_for(const Service& service, const Picks& picks, bool smart) {
  if (smart) {
    if (!picks.chosen.empty()) return picks.chosen;
    for (const std::string& m : picks.models) {
      std::string lower = ascii::lower(m);
      bool hit = std::any_of(service.smart_words.begin(), service.smart_words.end(),
                             [&](std::string_view w) { return contains(lower, w); });
      // pick_model returns some model even when no word matches, so it is asked only after a smart
      // word was seen in the list; otherwise the request goes on to the fast model. The model
      // returned may be another one than the one that matched here.
      if (hit) {
        if (auto pick = pick_model(picks.models, service.smart_words)) return *pick;
      }
    }
    if (picks.models.empty() && !service.openai_style) return std::string(kFallbackSmart);
  }
  if (!picks.fast.empty()) return picks.fast;
  // There is no built-in id for these services, so the caller gets an empty text when no fast
  // model is known.
  if (service.openai_style) return {};
  return std::string(kFallbackFast);
}

}  // namespace velmio::ai
