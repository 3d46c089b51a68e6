// The search plan of a question asked on the Ask screen or in a chat, made by the fast model: the
// question (with the chat's earlier questions and the previous plan's carried form, so a
// follow-up starts from it) goes to the model with the plan instruction and schema; the answer is
// checked field by field and its names are resolved through the address book. A name nothing was
// found for still searches as words: its pieces join the words and make a topic of their own.
//
// The model only helps here: with no AI set up, an "ai_failed" answer, or an answer that is no
// JSON object with "answer" and "topics", the plan is the question's own words (plan::as_typed).
// Every other AI error, and a store error of the name resolution, is the answer.
//
// Runs on the calling thread, which waits for the one model request; keeps nothing between calls.
// Any thread, several at once.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "question/plan.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::ask {

// How much of the question, and of each earlier question, the model is shown (characters), and
// how many earlier questions.
inline constexpr std::size_t kPlanQuestionChars = 1'000;
inline constexpr std::size_t kEarlierQuestionChars = 300;
inline constexpr std::size_t kEarlierQuestions = 6;

// The plan of `question` (trimmed, not empty; a blank one is refused with "Bad request."), with
// the chat's `earlier` questions oldest first and the `previous` plan as the front end sent it
// back (its carried form is shown only with earlier questions). "Now" and the zone are the
// engine's clock and local zone.
[[nodiscard]] Result<Plan> plan_question(const Services& services, std::string_view question,
                                         std::span<const std::string> earlier,
                                         const std::optional<nlohmann::json>& previous);

// The user text the model gets: "Plan the search for: " and the question, after "Asked before in
// this chat:", the last 6 non-blank earlier questions as "- " lines (each its first 300
// characters) and the previous plan's carried line, when there are earlier questions.
std::string plan_request(std::string_view question, std::span<const std::string> earlier,
                         const std::optional<nlohmann::json>& previous);

// Today as the plan instruction names it: the English weekday and YYYY-MM-DD ("Monday
// 2026-03-16") of the instant in the zone; the UTC day alone beyond the years 1 to 9999.
std::string today_text(std::int64_t now, const question::Zone& local);

}  // namespace velmio::ask
