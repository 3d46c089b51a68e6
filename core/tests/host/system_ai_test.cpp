// The host's binding of the system model's bridge, with scripted bridge functions in place of the
// system's, and this system's own bridge, which has no model.
#include "host/system_ai.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace velmio::host {
namespace {

using namespace std::string_literals;

// What the scripted bridge answers and what it saw; the bridge is plain C functions, so the script
// lives in one place they all reach.
struct Script {
  std::int32_t state = 0;
  std::int32_t status = 0;
  std::optional<std::string> answer;  // handed over as a C allocation when set
  std::vector<std::string> seen;      // the three texts of the last request
  int frees = 0;
  int null_frees = 0;
};
Script script;

std::int32_t scripted_state() { return script.state; }
std::int32_t scripted_ask(const char* system, const char* prompt, const char* schema, char** out) {
  script.seen = {system, prompt, schema};
  *out = nullptr;
  if (script.answer) {
    *out = static_cast<char*>(std::malloc(script.answer->size() + 1));
    std::memcpy(*out, script.answer->c_str(), script.answer->size() + 1);
  }
  return script.status;
}
void scripted_free(char* text) {
  ++(text != nullptr ? script.frees : script.null_frees);
  std::free(text);
}

const AiBridge kScripted{scripted_state, scripted_ask, scripted_free};

std::string shown(const OnDeviceAnswer& a) {
  if (const auto* text = std::get_if<std::string>(&a)) return "text " + *text;
  return "error " + std::to_string(static_cast<int>(std::get<OnDeviceError>(a)));
}

TEST(SystemAi, FailingStatusesMapAndEveryAnswerIsReleasedOnce) {
  struct Case {
    const char* name;
    std::int32_t status;
    std::optional<std::string> answer;
    OnDeviceAnswer expected;
  };
  const std::vector<Case> cases = {
      {"answered", 0, "{\"ok\":true}", "{\"ok\":true}"s},
      {"answered without a text", 0, std::nullopt, OnDeviceError::Failed},
      {"too much", 1, std::nullopt, OnDeviceError::TooMuch},
      {"refused", 2, std::nullopt, OnDeviceError::Refused},
      {"not available", 3, std::nullopt, OnDeviceError::NotReady},
      {"other failure", 4, std::nullopt, OnDeviceError::Failed},
      {"a status never produced", 7, std::nullopt, OnDeviceError::Failed},
      {"a negative status", -1, std::nullopt, OnDeviceError::Failed},
      // A failing bridge that handed a text over all the same: the text is still released.
      {"refused with a text", 2, "stray", OnDeviceError::Refused},
      {"ill-formed UTF-8 replaced", 0, "a\xff" "b\xe2\x82", "a\xef\xbf\xbd" "b\xef\xbf\xbd"s},
  };
  SystemAi ai(kScripted);
  for (const Case& c : cases) {
    script = Script{};
    script.status = c.status;
    script.answer = c.answer;
    EXPECT_EQ(shown(ai.ask("s", "p", "{}")), shown(c.expected)) << c.name;
    EXPECT_EQ(script.frees, c.answer ? 1 : 0) << c.name;
    EXPECT_EQ(script.null_frees, 0) << c.name;
  }
}

TEST(SystemAi, NulCharactersNeverReachTheBridge) {
  script = Script{};
  script.answer = "{}";
  SystemAi ai(kScripted);
  (void)ai.ask("sys\0tem"s, "\0pro\0mpt\0"s, "{\"type\":\0\"object\"}"s);
  EXPECT_EQ(script.seen, (std::vector<std::string>{"system", "prompt", "{\"type\":\"object\"}"}));
}

TEST(SystemAi, AStateOutsideTheFourCodesReadsAsNotOnThisComputer) {
  const std::vector<std::pair<std::int32_t, std::uint8_t>> cases = {
      {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 1}, {-1, 1}, {255, 1}, {-256, 1}};
  SystemAi ai(kScripted);
  for (const auto& [value, expected] : cases) {
    script.state = value;
    EXPECT_EQ(ai.state(), expected) << value;
  }
}

TEST(SystemAi, ThisSystemsBridgeHasNoModel) {
  EXPECT_EQ(velmio_ai_state(), 1);
  char junk = 'x';
  char* out = &junk;
  EXPECT_EQ(velmio_ai_ask("s", "p", "{}", &out), 3);
  EXPECT_EQ(out, nullptr);
  velmio_ai_free(nullptr);

  SystemAi ai;
  EXPECT_EQ(ai.state(), on_device::kNotHere);
  EXPECT_EQ(shown(ai.ask("s", "p", "{}")), shown(OnDeviceError::NotReady));
}

}  // namespace
}  // namespace velmio::host
