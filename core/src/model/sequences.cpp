// The follow-up records, their JSON forms, and the rules that check and schedule steps.
#include "model/sequences.h"

#include "base/text.h"

namespace velmio {

using rd::Emit;
using rd::field;
using P = rd::Presence;

// Turns follow-up steps, sequences and runs into JSON and back, checks steps, works out when they
// fall due and fills in their text. `check` is for a saved sequence and ends in `check_steps`,
// which by itself also accepts steps with a fixed time. `schedule` does not call either, but
// guards its own arithmetic and reports its own errors. The functions share no changing state, and
// failures come back as results with a message for the user.
const std::array<rd::Field<Step>, 4>& record_fields(Step*) {
  static const std::array fields{
      field<&Step::days>("days", P::Required),
      field<&Step::body>("body", P::Required),
      field<&Step::ai>("ai", P::Defaulted),
      field<&Step::at, Emit::WhenSet>("at", P::OptionalDefaulted),
  };
  return fields;
}

const std::array<rd::Field<Sequence>, 3>& record_fields(Sequence*) {
  static const std::array fields{
      field<&Sequence::id>("id", P::Defaulted),
      field<&Sequence::name>("name", P::Required),
      field<&Sequence::steps>("steps", P::Required),
  };
  return fields;
}

const std::array<rd::Field<Run>, 12>& record_fields(Run*) {
  static const std::array fields{
      field<&Run::id>("id", P::Required),
      field<&Run::sequence_id>("sequence_id", P::Optional),
      field<&Run::sequence_name>("sequence_name", P::Required),
      field<&Run::account_id>("account_id", P::Required),
      field<&Run::thread_id>("thread_id", P::Required),
      field<&Run::message_id>("message_id", P::Required),
      field<&Run::sent>("sent", P::Required),
      field<&Run::steps>("steps", P::Required),
      field<&Run::next_at>("next_at", P::Optional),
      field<&Run::state>("state", P::Required),
      field<&Run::problem>("problem", P::Optional),
      field<&Run::subject>("subject", P::Optional),
  };
  return fields;
}

Json to_json(const Step& s) { return rd::write<Json>(s); }
Json to_json(const Sequence& s) { return rd::write<Json>(s); }
Json to_json(const Run& r) { return rd::write<Json>(r); }

namespace sequences {

namespace {

constexpr std::string_view kPlaceholder = "{first_name}";

}  // namespace

// Ordered JSON keeps the table's order (days, body, ai, at), and `at` is left out when a step has
// none.
std::string steps_json(const std::vector<Step>& steps) { return dump_json(rd::write<OrderedJson>(steps)); }

// Only the JSON form is tested here: steps that read well can still break the limits in
// `check_steps`.
std::optional<std::vector<Step>> read_steps(std::string_view text) {
  return rd::from_text<std::vector<Step>>(text);
}

Result<void> check_steps(const std::vector<Step>& steps) {
  if (steps.empty() || steps.size() > kMaxSteps) {
    return fail(CoreError::invalid("Use between 1 and " + std::to_string(kMaxSteps) + " follow-ups."));
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    const std::string n = std::to_string(i + 1);
    // A fixed time replaces the wait, so `days` is not looked at when `at` is set.
    if (!step.at && (step.days < 1 || step.days > kMaxWaitDays)) {
      return fail(CoreError::invalid("Follow-up " + n + " needs a wait of 1 to " + std::to_string(kMaxWaitDays) + " days."));
    }
    const bool blank = text::trim(step.body).empty();
    // An AI step may have a blank body, but the size limit holds for it too, counted in bytes of
    // the untrimmed text.
    if ((blank && !step.ai) || step.body.size() > kMaxBodyBytes) {
      return fail(CoreError::invalid("Write what follow-up " + n + " says."));
    }
  }
  return {};
}

Result<void> check(const Sequence& sequence) {
  if (text::trim(sequence.name).empty()) return fail(CoreError::invalid("Give the follow-ups a name."));
  // Dates are refused before `check_steps` runs, since that would let them pass.
  for (const Step& step : sequence.steps) {
    if (step.at) return fail(CoreError::invalid("Saved follow-ups wait a number of days, not until a date."));
  }
  return check_steps(sequence.steps);
}

Result<std::vector<std::int64_t>> schedule(const std::vector<Step>& steps, std::int64_t now) {
  std::vector<std::int64_t> times;
  times.reserve(steps.size());
  // Waits add up from step to step: waits of 3 and 4 days fall 3 and 7 days after `now`.
  std::int64_t previous = now;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    // Checked steps wait at most 90 days each, but a fixed time may be anything: compare before
    // adding so no sum overflows.
    std::int64_t time = 0;
    bool fits = true;
    if (step.at) {
      // A fixed time is taken as it is, and a later step's wait then counts from it.
      time = *step.at;
    } else if (step.days > 0 && step.days <= kPlanSeconds / kDaySeconds + 1) {
      time = previous + step.days * kDaySeconds;
    } else {
      fits = false;
    }
    // A time equal to the one before is refused, while one exactly at the end of the plan is
    // accepted. Because `previous` has passed this test, the next sum starts from a bounded value.
    if (!fits || time <= previous || time > now + kPlanSeconds) {
      return fail(CoreError::invalid(
          "Follow-up " + std::to_string(i + 1) + " needs a time after the one before it, within a year."));
    }
    times.push_back(time);
    previous = time;
  }
  return times;
}

std::string fill(std::string_view text, std::string_view name) {
  const auto words = text::split_white_space(name);
  std::string_view first = "there";
  // A blank name, or one whose first word holds an "@", falls back to "there"; "Ann Lee" gives
  // "Ann".
  if (!words.empty() && words.front().find('@') == std::string_view::npos) first = words.front();
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(kPlaceholder); at != std::string_view::npos; at = text.find(kPlaceholder, from)) {
    out.append(text.substr(from, at - from));
    out.append(first);
    // The search goes on in the source text after the placeholder, so a name that itself contains
    // the placeholder is not expanded again.
    from = at + kPlaceholder.size();
  }
  // Copies the tail, which is the whole text when no placeholder was found and empty when one
  // ended it.
  out.append(text.substr(from));
  return out;
}

}  // namespace sequences

}  // namespace velmio
