// The common shape of the writing features: the request and the reading of its answer.
#include "assist/writing.h"

#include <exception>

#include "ai/answer.h"
#include "ai/errors.h"
#include "base/text.h"
#include "routing/routing.h"
#include "services/services.h"

namespace velmio::assist {

namespace {

using Json = nlohmann::json;

// Walks a JSON text without building it, refusing it at the first value nested deeper than the
// limit or at the first syntax error. The walk itself keeps no stack, so any depth is safe here.
class DepthCheck final : public JsonWalk {
 public:
  // The depth is raised before it is compared, so 64 nested containers pass and the 65th returns
  // false, which ends the parse.
  bool start_object(std::size_t) override { return ++depth_ <= kMaxAnswerDepth; }
  bool start_array(std::size_t) override { return ++depth_ <= kMaxAnswerDepth; }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

 private:
  bool close() {
    // This cannot go below zero, because the parser reports an end only for a container whose
    // start was accepted.
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
};

std::optional<Json> read_json(std::string_view text) {
  try {
    DepthCheck check;
    // The text is parsed twice on purpose: this pass settles depth and syntax while nothing is
    // built, so the next line never creates a tree deeper than the limit. Anything but white space
    // after the value fails here too.
    if (!Json::sax_parse(text.begin(), text.end(), &check)) return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string language_of(const std::optional<std::string>& language) {
  if (!language || text::trim(*language).empty()) return "English";
  return *language;
}

Json answer_schema(std::initializer_list<std::pair<std::string_view, Json>> properties) {
  Json required = Json::array();
  Json each = Json::object();
  for (const auto& [name, schema] : properties) {
    // The array keeps the caller's order, while the object filled on the next line sorts its keys
    // by name.
    required.push_back(name);
    each[std::string(name)] = schema;
  }
  // Each inner list is a pair starting with a string, which is what makes the library build an
  // object here and not an array.
  return Json{{"type", "object"}, {"additionalProperties", false}, {"required", std::move(required)},
              {"properties", std::move(each)}};
}

CoreError unreadable_answer() { return ai::ai_error(ai::kFailed, "The AI couldn't work that one out."); }

Result<Json> read_answer(std::string_view text) {
  auto value = read_json(ai::without_code_fence(text));
  if (!value) return fail(unreadable_answer());
  return std::move(*value);
}

// Unlike read_answer, this cuts away no code fence or sentence, so the stored text must be bare
// JSON.
std::optional<Json> read_stored_answer(std::string_view text) { return read_json(text); }

Result<std::string> ask(const Services& services, std::string_view credential, bool smart, std::string_view system,
                        std::string_view user, const Json& schema) {
  if (smart) return routing::ask_writer(services, credential, system, user, schema);
  return routing::ask_ai(services, credential, system, user, schema);
}

Result<Json> write_over(const Services& services, const FetchBody& fetch, std::string_view credential,
                        std::vector<MessageDetail> messages, const Writing& writing) {
  auto whole = with_bodies(std::move(messages), fetch);
  if (!whole) return fail(whole.error());
  if (auto clear = refuse_encrypted(*whole); !clear) return fail(clear.error());
  // The material is kept in a named string because ask takes only a view of it and the view must
  // last through the whole request.
  const std::string material = as_material(*whole);
  auto answer = ask(services, credential, writing.smart, writing.system, material, writing.schema);
  if (!answer) return fail(answer.error());
  return read_answer(*answer);
}

}  // namespace velmio::assist
