/*
 * Tests the rules the shell applies between the web page and the desktop. A page message is read
 * against a token into an invoke, emit or part message; an invoke is then looked up in the command
 * table and its arguments are checked by type. Long texts in an answer are moved into a separate
 * list and can be cut into chunks that keep UTF-8 characters whole. The remaining tests cover the
 * dark theme, GPU or CPU drawing and the addresses pictures may be loaded from. They are mostly
 * tables of inputs and expected outcomes, and only the painter test changes process-wide state, an
 * environment variable.
 */
#include "shell/app_rules.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace velmio::shell {
namespace {

// "ok" for a value, else the refusal's text.
template <typename T>
std::string outcome(const Checked<T>& checked) {
  // The value itself is dropped here, so a test that sees "ok" still has to check separately which
  // value came back.
  return checked ? "ok" : checked.error();
}

// Turns each result into one line of text, so accepted messages and refusals share one table. A
// wrong token, kind or command gives the general refusal, while an emit with the right token but a
// bad label or event gets a message of its own.
TEST(PageMessage, WhatAMessageAsksFor) {
  const std::string token = "t0k3n";
  struct Case {
    const char* name;
    Json message;
    const char* expected;  // "emit LABEL EVENT", "invoke CMD", or the refusal
  };
  // Most refused rows differ from an accepted one in a single member, so a failure points at one
  // check. The array row holds the right token, which shows that the token counts only as a member
  // of an object.
  const Case cases[] = {
      {"not an object", Json::array({"t0k3n"}), kRefused},
      {"not JSON at all", Json(Json::value_t::discarded), kRefused},
      {"no token", Json{{"kind", "invoke"}, {"cmd", "app_version"}}, kRefused},
      {"another token", Json{{"token", "other"}, {"kind", "invoke"}, {"cmd", "app_version"}}, kRefused},
      {"a token that is not text", Json{{"token", 7}, {"kind", "invoke"}, {"cmd", "app_version"}}, kRefused},
      {"invoke", Json{{"token", token}, {"kind", "invoke"}, {"cmd", "app_version"}}, "invoke app_version"},
      {"invoke without a command", Json{{"token", token}, {"kind", "invoke"}}, kRefused},
      {"invoke with a command that is not text", Json{{"token", token}, {"kind", "invoke"}, {"cmd", 3}}, kRefused},
      {"an unknown kind", Json{{"token", token}, {"kind", "eval"}, {"cmd", "app_version"}}, kRefused},
      {"no kind", Json{{"token", token}, {"cmd", "app_version"}}, kRefused},
      {"a kind that is not text", Json{{"token", token}, {"kind", 1}, {"cmd", "app_version"}}, kRefused},
      {"emit", Json{{"token", token}, {"kind", "emit"}, {"label", "panel"}, {"event", "go"}}, "emit panel go"},
      {"emit without a label", Json{{"token", token}, {"kind", "emit"}, {"event", "go"}},
       "emitTo needs a window label and an event name."},
      {"emit with an event that is not text", Json{{"token", token}, {"kind", "emit"}, {"label", "main"}, {"event", 2}},
       "emitTo needs a window label and an event name."},
      {"part", Json{{"token", token}, {"kind", "part"}, {"id", 7}, {"part", 1}, {"chunk", 2}}, "part 7 1 2"},
      {"part without a chunk", Json{{"token", token}, {"kind", "part"}, {"id", 7}, {"part", 1}}, kRefused},
      {"part with a negative chunk", Json{{"token", token}, {"kind", "part"}, {"id", 7}, {"part", 0}, {"chunk", -1}},
       kRefused},
      {"part with a text id", Json{{"token", token}, {"kind", "part"}, {"id", "7"}, {"part", 0}, {"chunk", 0}}, kRefused},
      {"part with another token", Json{{"token", "x"}, {"kind", "part"}, {"id", 7}, {"part", 0}, {"chunk", 0}}, kRefused},
  };
  for (const auto& c : cases) {
    const auto read = read_message(c.message, token);
    std::string got;
    // The refusal has to be handled first, because the branches below dereference the result.
    if (!read) {
      got = read.error();
    } else if (const auto* emit = std::get_if<EmitMessage>(&*read)) {
      got = "emit " + emit->label + " " + emit->event;
    } else if (const auto* part = std::get_if<PartMessage>(&*read)) {
      got = "part " + std::to_string(part->id) + " " + std::to_string(part->part) + " " + std::to_string(part->chunk);
    } else {
      // std::get throws if the variant holds something else, so a further message type needs its
      // own branch above this one.
      got = "invoke " + std::get<InvokeMessage>(*read).cmd;
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }

  // What travels with them: the payload as sent (null when absent), the arguments as sent ({} when
  // absent, so a command without arguments passes the object check).
  const auto emit = read_message(Json{{"token", token}, {"kind", "emit"}, {"label", "main"}, {"event", "e"},
                                      {"payload", {{"n", 1}}}},
                                 token);
  // ASSERT rather than EXPECT: the next line dereferences the result, so the test must stop here
  // on a refusal.
  ASSERT_TRUE(emit);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(std::get<EmitMessage>(*emit).payload, (Json{{"n", 1}}));
  const auto bare = read_message(Json{{"token", token}, {"kind", "emit"}, {"label", "main"}, {"event", "e"}}, token);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(std::get<EmitMessage>(*bare).payload.is_null());
  const auto invoke = read_message(Json{{"token", token}, {"kind", "invoke"}, {"cmd", "call"}}, token);
  ASSERT_TRUE(invoke);
  EXPECT_EQ(std::get<InvokeMessage>(*invoke).args, Json::object());
}

// Checks the table itself first, then lookups in it. Test-only commands are refused outside test
// builds with the same text as names that do not exist.
TEST(ShellCommands, TheTableAndWhoMayUseIt) {
  const auto table = shell_command_table();
  // A search that relies on order would miss a misplaced row, and a repeated name would leave one
  // of its rows out of reach. Underscore sorts before the lower-case letters, which is why the
  // __test_ names come first.
  EXPECT_TRUE(sorted_and_unique(table));
  for (const auto& row : table) EXPECT_NE(row.handler, nullptr) << row.name;

  struct Case {
    const char* cmd;
    Json args;
    bool test_build;
    const char* expected;  // "ok" or the refusal
  };
  // The unknown names fall on different sides of the table: "" and "Call" sort before its first
  // row, "zzz" after its last, and "no_such_command" in between. "Call" also shows that case
  // matters.
  const Case cases[] = {
      {"call", Json::object(), false, "ok"},
      {"app_version", Json::object(), true, "ok"},
      // The first and last rows: the search reaches both ends.
      {"__test_advance_clock", Json::object(), true, "ok"},
      {"start_dragging", Json::object(), false, "ok"},
      {"__test_advance_clock", Json::object(), false, "Unknown shell command: __test_advance_clock"},
      {"__test_menu_bar_alert", Json::object(), false, "Unknown shell command: __test_menu_bar_alert"},
      {"__test_menu_bar_alert", Json::object(), true, "ok"},
      {"no_such_command", Json::object(), true, "Unknown shell command: no_such_command"},
      {"Call", Json::object(), false, "Unknown shell command: Call"},
      {"", Json::object(), false, "Unknown shell command: "},
      {"zzz", Json::object(), false, "Unknown shell command: zzz"},
      {"call", Json::array(), false, "The command call takes an object of arguments."},
      {"call", Json(nullptr), false, "The command call takes an object of arguments."},
      // A name the table lacks is refused as unknown before its arguments are looked at.
      {"nope", Json(nullptr), false, "Unknown shell command: nope"},
  };
  for (const auto& c : cases) {
    const auto row = command_for(table, InvokeMessage{c.cmd, c.args}, c.test_build);
    EXPECT_EQ(outcome(row), c.expected) << c.cmd << (c.test_build ? " (test build)" : "");
    // An "ok" would also come from finding the wrong row, so the name is compared as well.
    if (row) {
      EXPECT_EQ((*row)->name, c.cmd);
    }
  }
}

// check_arg has three outcomes: a pointer to the argument, a null pointer for an optional one that
// is missing or null, and a refusal naming the command, the key and the type wanted.
TEST(ShellCommands, ArgumentChecks) {
  // The value of "big" is 2^64 - 1, beyond a signed 64-bit integer, so it shows that check_arg
  // looks at the JSON type and not at the signed range.
  const Json args = {{"text", "hi"}, {"flag", true}, {"n", 42}, {"big", 18446744073709551615u},
                     {"real", 1.5},  {"null", nullptr}, {"empty", ""}};
  struct Case {
    const char* key;
    ArgType type;
    bool optional;
    const char* expected;  // "ok", "absent" or the refusal
  };
  // Optional excuses only absence: "n" asked for as optional text is still refused, because a
  // number is there. An empty string counts as present text.
  const Case cases[] = {
      {"text", ArgType::Text, false, "ok"},
      {"empty", ArgType::Text, false, "ok"},
      {"flag", ArgType::Bool, false, "ok"},
      {"n", ArgType::Integer, false, "ok"},
      {"big", ArgType::Integer, false, "ok"},
      {"missing", ArgType::Text, false, "The command demo needs missing as text."},
      {"null", ArgType::Text, false, "The command demo needs null as text."},
      {"n", ArgType::Text, false, "The command demo needs n as text."},
      {"text", ArgType::Bool, false, "The command demo needs text as a bool."},
      {"n", ArgType::Bool, false, "The command demo needs n as a bool."},
      {"real", ArgType::Integer, false, "The command demo needs real as an integer."},
      {"flag", ArgType::Integer, false, "The command demo needs flag as an integer."},
      {"text", ArgType::Integer, false, "The command demo needs text as an integer."},
      {"missing", ArgType::Text, true, "absent"},
      {"null", ArgType::Text, true, "absent"},
      {"text", ArgType::Text, true, "ok"},
      {"n", ArgType::Text, true, "The command demo needs n as text."},
  };
  for (const auto& c : cases) {
    const auto got = check_arg(args, "demo", c.key, c.type, c.optional);
    // The refusal is tested before the pointer is read, since a refused result has no pointer to
    // compare with null.
    const std::string text = !got ? got.error() : *got == nullptr ? "absent" : "ok";
    EXPECT_EQ(text, c.expected) << c.key;
    if (got && *got != nullptr) {
      // Comparing addresses shows that the pointer leads into args itself, so it must not be used
      // after args is gone. The lookup by key is allowed on a const object only because the key is
      // known to exist at this point.
      EXPECT_EQ(*got, &args[c.key]) << c.key;
    }
  }

  // Each fallback differs from the expected value, so a refusal shows up as a mismatch: "refused"
  // against "hi", false against true, 0 against 42.
  EXPECT_EQ(text_arg(args, "demo", "text").value_or("refused"), "hi");
  EXPECT_EQ(bool_arg(args, "demo", "flag").value_or(false), true);
  EXPECT_EQ(integer_arg(args, "demo", "n").value_or(0), 42);
  EXPECT_EQ(outcome(integer_arg(args, "demo", "text")), "The command demo needs text as an integer.");
}

TEST(Theme, DarkFromThePageOrThePortal) {
  struct Case {
    const char* theme;
    std::uint32_t portal;  // 0 no preference, 1 prefers dark, 2 prefers light
    bool dark;
  };
  // An exact "dark" or "light" from the page wins over the portal. Other texts, the empty one
  // included, follow the portal, where only 1 means dark. "Dark" with portal 0 is therefore not
  // dark, although "dark" with 0 is.
  const Case cases[] = {
      {"dark", 0, true},    {"dark", 2, true},    {"light", 1, false}, {"light", 0, false},
      {"system", 1, true},  {"system", 0, false}, {"system", 2, false}, {"", 1, true},
      {"Dark", 0, false},   {"anything", 1, true},
  };
  for (const auto& c : cases) EXPECT_EQ(prefers_dark(c.theme, c.portal), c.dark) << c.theme << " " << c.portal;
}

// Texts at or over the limit leave the answer, and an object holding their index in the list takes
// their place.
TEST(LargeAnswers, LongTextsGoBesideTheJsonInTheOrderMet) {
  // Exactly as long as the limit passed below, so it pins down that a text of 300 bytes is already
  // taken out.
  const std::string big(300, 'h');
  const std::string other = "t\xC3\xA9" + std::string(300, 't');  // UTF-8 with an accent
  const std::string broken = std::string(300, 'x') + "\xFF";      // not UTF-8: stays in the JSON
  Json answer = {{"ok", {{"html", big}, {"text", other}, {"id", 7}, {"short", "hi"},
                          {"attachments", Json::array({Json{{"name", big}}, broken})}}}};
  std::vector<std::string> parts;
  // Changes the answer in place and appends to parts. The second argument becomes the key of each
  // placeholder object.
  take_large_texts(answer, "tok", parts, 300);
  // Members in key order: attachments, html, id, short, text.
  EXPECT_EQ(parts, (std::vector<std::string>{big, big, other}));
  // The name inside attachments is met first and becomes 0, html becomes 1 and text 2. The same
  // long text appears twice in the list, so equal texts are not merged. The broken one stays where
  // it was.
  EXPECT_EQ(answer, (Json{{"ok", {{"html", {{"tok", 1}}}, {"text", {{"tok", 2}}}, {"id", 7}, {"short", "hi"},
                                 {"attachments", Json::array({Json{{"name", {{"tok", 0}}}}, broken})}}}}));
  // Nothing long: the answer and the parts unchanged.
  Json small = {{"ok", Json::array({"a", 1, nullptr})}};
  // A copy is needed because the call works on its argument in place.
  const Json kept = small;
  std::vector<std::string> none;
  take_large_texts(small, "tok", none, 300);
  EXPECT_EQ(small, kept);
  EXPECT_TRUE(none.empty());
  // The answer may itself be one long string. Its index is 0 because the call before left the list
  // empty.
  Json whole = big;
  take_large_texts(whole, "tok", none, 300);
  EXPECT_EQ(whole, (Json{{"tok", 0}}));
}

// Each number is the offset just past a chunk, so a chunk starts where the one before it ended and
// the last number is the length of the text.
TEST(LargeAnswers, ChunksEndOnCharacterBoundaries) {
  EXPECT_TRUE(chunk_ends("", 4).empty());
  EXPECT_EQ(chunk_ends("abcdefghij", 4), (std::vector<std::size_t>{4, 8, 10}));
  // A text that fills its last chunk exactly gets no empty chunk after it.
  EXPECT_EQ(chunk_ends("abcd", 4), (std::vector<std::size_t>{4}));
  // "é" is two bytes and "€" three: a cut inside one moves back to its first byte.
  const std::string text = "ab\xC3\xA9" "c\xE2\x82\xAC" "de";  // a b é c € d e: 10 bytes
  // With a limit of 3 the first cut would fall at 3, inside the é at bytes 2 and 3, so it moves
  // back to 2. The next cuts, 5 and 8, already lie on boundaries.
  EXPECT_EQ(chunk_ends(text, 3), (std::vector<std::size_t>{2, 5, 8, 10}));
  EXPECT_EQ(chunk_ends(text, 4), (std::vector<std::size_t>{4, 8, 10}));
  // Moving back from 3 to 2 would give an empty chunk here, so a character wider than the limit is
  // taken whole: é ends at 4 and € at 8.
  EXPECT_EQ(chunk_ends(text, 1), (std::vector<std::size_t>{1, 2, 4, 5, 8, 9, 10}));
  // Every chunk is well-formed on its own and together they are the text.
  std::string joined;
  std::size_t at = 0;
  for (const auto end : chunk_ends(text, 3)) {
    const std::string piece = text.substr(at, end - at);
    EXPECT_TRUE(utf8::is_valid(piece)) << at;
    joined += piece;
    at = end;
  }
  EXPECT_EQ(joined, text);
}

TEST(Drawing, TheGpuOnlyWithARenderNodeOrNvidia) {
  struct Case {
    std::vector<std::string> dri;
    bool nvidia;
    bool gpu;
  };
  // A render node needs a number after "renderD". The NVIDIA flag is enough by itself, even with
  // an empty directory listing.
  const Case cases[] = {
      {{}, false, false},                             // no /dev/dri: software GL only
      {{"card0"}, false, false},                      // a display without a render node (simpledrm)
      {{"by-path", "card0", "renderD128"}, false, true},
      {{"renderD129"}, false, true},
      {{"renderD"}, false, false},                    // not a node's name
      {{}, true, true},                               // the proprietary driver without its DRM module
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gpu_drawing(c.dri, c.nvidia), c.gpu) << testing::PrintToString(c.dri) << " " << c.nvidia;
  }
}

// The result depends on the machine, so both outcomes are accepted. The variable is cleared first,
// since a value inherited from the environment would count as the user's own.
TEST(Drawing, TheCpuPainterWithoutAGpuAndTheUsersOwnValueKept) {
  ::unsetenv(kCpuPaintingVariable);
  choose_painter(gpu_drawing_here());
  // The pointer is used before the variable is set again, because a later setenv may change the
  // text it points to.
  const char* chosen = std::getenv(kCpuPaintingVariable);
  if (gpu_drawing_here()) {
    EXPECT_EQ(chosen, nullptr);
  } else {
    EXPECT_STREQ(chosen, "1");
  }
  ::setenv(kCpuPaintingVariable, "0", 1);
  // With the variable unset, this call would have written "1"; the "0" already there has to
  // survive.
  choose_painter(false);
  EXPECT_STREQ(std::getenv(kCpuPaintingVariable), "0");
  ::unsetenv(kCpuPaintingVariable);
}

// Release and Dev builds get an empty guard, with neither a resolver nor an address check of its
// own. The Test guard sends a made-up host name to the local machine.
TEST(Pictures, OnlyTestBuildsReachTheLoopback) {
  for (const Kind kind : {Kind::Release, Kind::Dev}) {
    const auto guard = picture_guard(kind);
    EXPECT_EQ(guard.resolver, nullptr);
    EXPECT_FALSE(guard.is_private);
  }
  const auto guard = picture_guard(Kind::Test);
  // Both members are called below, so the test stops if either is empty.
  ASSERT_NE(guard.resolver, nullptr);
  ASSERT_TRUE(guard.is_private);
  const auto found = guard.resolver->resolve("pictures.example", 8443, net::Clock::now());
  ASSERT_TRUE(found);
  // The port asked for is carried over into the address.
  EXPECT_EQ(*found, (std::vector<net::SocketAddress>{{net::IpAddress::v4_of(127, 0, 0, 1), 8443}}));

  struct Case {
    net::IpAddress ip;
    bool is_private;
  };
  const Case cases[] = {
      {net::IpAddress::v4_of(127, 0, 0, 1), false}, {net::IpAddress::v4_of(127, 0, 0, 2), true},
      {net::IpAddress::v4_of(10, 1, 2, 3), true},   {net::IpAddress::v4_of(192, 168, 0, 1), true},
      {net::IpAddress::v4_of(169, 254, 1, 1), true}, {net::IpAddress::v4_of(93, 184, 216, 34), false},
  };
  for (const auto& c : cases) EXPECT_EQ(guard.is_private(c.ip), c.is_private) << c.ip.text();
}

}  // namespace
}  // namespace velmio::shell
