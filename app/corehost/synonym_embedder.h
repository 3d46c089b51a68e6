// The test core host's sentence embedder: a small fixed table of word groups, each group one
// dimension, so the front end's runs see meaning matches they can predict. "money back" and
// "refund" land on the same dimension; a text with no word of the table gives no vector, as a
// real model gives none for a language it lacks. Deterministic; any thread.
#pragma once

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmio::corehost {

// The embedder's identity beside it in the Host record (model and dimension).
inline constexpr std::string_view kSynonymEmbedderIdentity = "test-synonyms/4";

// Each row: the words and phrases (lower case, whole words) of one dimension.
inline constexpr std::array<std::array<std::string_view, 5>, 4> kSynonymGroups{{
    {"refund", "refunded", "money back", "reimbursement", "reimbursed"},
    {"invoice", "bill", "receipt", "payment due", "amount due"},
    {"flight", "boarding pass", "airline", "departure", "gate"},
    {"meeting", "agenda", "minutes", "call notes", "standup"},
}};

inline std::optional<std::vector<float>> synonym_embedding(std::string_view text) {
  // Words: runs of ASCII letters and digits, lower-cased.
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));

  std::vector<float> vector(kSynonymGroups.size(), 0.0f);
  bool any = false;
  for (std::size_t g = 0; g < kSynonymGroups.size(); ++g) {
    for (std::string_view phrase : kSynonymGroups[g]) {
      std::vector<std::string_view> parts;
      for (std::size_t at = 0; at < phrase.size();) {
        const std::size_t space = phrase.find(' ', at);
        parts.push_back(phrase.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
        at = space == std::string_view::npos ? phrase.size() : space + 1;
      }
      for (std::size_t i = 0; i + parts.size() <= words.size(); ++i) {
        bool here = true;
        for (std::size_t k = 0; k < parts.size() && here; ++k) here = words[i + k] == parts[k];
        if (here) {
          vector[g] += 1.0f;
          any = true;
        }
      }
    }
  }
  if (!any) return std::nullopt;
  return vector;
}

}  // namespace velmio::corehost
