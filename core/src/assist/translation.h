// Translation of one stored message into a language the user names. Nothing is stored: every
// request asks the smart model again. The message itself is checked (its folder, its risk, its
// encryption) instead of a conversation, and its visible text goes to the model as it is.
//
// Failures, in the order they are tested: the gate's "ai_off" and "ai_key"; "Bad request." for a
// language empty after trimming or longer than 40 bytes; an unknown message or account; the
// refusal of assist::not_readable for a folder the AI may not read (or one that is gone) or a
// risky message, before any body is fetched; a failed fetch; "ai_blocked" for an encrypted
// message; the model's failure; "ai_failed" for an answer that does not read as Translated.
// Threads: any, several at once.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "assist/material.h"
#include "base/error.h"
#include "model/read.h"

namespace velmio {

struct Services;

// The arguments of "ai_translate".
struct TranslateArg {
  std::int64_t message_id = 0;
  std::string language;
};

// The model's answer and the command's: the translation, untrimmed. Read from an object whose
// "text" is a string (other keys skipped) or from an array holding exactly that one string.
struct Translated {
  std::string text;
};

const std::array<rd::Field<TranslateArg>, 2>& record_fields(TranslateArg*);
const std::array<rd::Field<Translated>, 1>& record_fields(Translated*);
inline std::string_view record_name(TranslateArg*) { return "TranslateArg"; }
inline std::string_view record_name(Translated*) { return "Translated"; }

namespace assist {

// The longest language name (in bytes, after trimming) and message text (in characters) sent.
inline constexpr std::size_t kMaxLanguageBytes = 40;
inline constexpr std::size_t kMaxTranslatedChars = 12'000;

std::string translation_prompt(std::string_view language);
const nlohmann::json& translation_schema();

[[nodiscard]] Result<Translated> ai_translate(const Services& services, const FetchBody& fetch,
                                              const TranslateArg& arg);

}  // namespace assist
}  // namespace velmio
