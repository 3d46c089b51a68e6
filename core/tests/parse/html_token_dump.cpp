// Writes our tokenizer's tokens as JSON, for the comparison with parse5 (html_tokens_parse5.mjs):
// every case of html_tokens.h and every HTML file under the folders named on the command line,
// each run twice: once with the text states the visible-text Reader asks for after a start tag,
// once with those a tree builder would switch to. The comparison applies the same switches.
//
//   html_token_dump FOLDER...   ->  [{"name", "switches", "input", "tokens": [...]}, ...]
//
// Tokens: ["start", name, [[name, value], ...], self_closing, switch], ["end", name],
// ["chars", text], ["comment", data], ["doctype", name, public_id, system_id, force_quirks],
// with null for a missing doctype field and switch one of continue, rcdata, rawtext, script,
// plaintext.
#include <cstdio>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "classify/visible.h"
#include "parse/html_tokenizer.h"
#include "parse/html_tokens.h"

namespace {

using velmio::parse::AfterStartTag;
using Json = nlohmann::json;

const char* switch_name(AfterStartTag a) {
  switch (a) {
    case AfterStartTag::Continue: return "continue";
    case AfterStartTag::Rcdata: return "rcdata";
    case AfterStartTag::Rawtext: return "rawtext";
    case AfterStartTag::ScriptData: return "script";
    case AfterStartTag::Plaintext: return "plaintext";
  }
  return "?";
}

Json optional(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

class JsonTokens final : public velmio::parse::HtmlTokenReceiver {
 public:
  explicit JsonTokens(bool reader_switches) : reader_switches_(reader_switches) {}

  AfterStartTag start_tag(const velmio::parse::HtmlStartTag& tag) override {
    const AfterStartTag a = reader_switches_ ? reader_.start_tag(tag) : velmio::testing::builder_switch(tag.name);
    Json attributes = Json::array();
    for (const auto& at : tag.attributes) attributes.push_back({at.name, at.value});
    tokens.push_back({"start", tag.name, attributes, tag.self_closing, switch_name(a)});
    return a;
  }
  void end_tag(std::string_view name) override {
    reader_.end_tag(name);
    tokens.push_back({"end", name});
  }
  void characters(std::string_view text) override {
    reader_.characters(text);
    tokens.push_back({"chars", text});
  }
  void comment(std::string_view data) override { tokens.push_back({"comment", data}); }
  void doctype(const velmio::parse::HtmlDoctype& d) override {
    tokens.push_back({"doctype", optional(d.name), optional(d.public_id), optional(d.system_id), d.force_quirks});
  }

  Json tokens = Json::array();

 private:
  bool reader_switches_;
  velmio::visible::Reader reader_;
};

Json entry(std::string_view name, std::string_view input, bool reader_switches) {
  JsonTokens t(reader_switches);
  velmio::parse::tokenize_html(input, t);
  return {{"name", name}, {"switches", reader_switches ? "reader" : "builder"}, {"input", input}, {"tokens", t.tokens}};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Json out = Json::array();
    for (const auto& c : velmio::testing::kTokenCases) {
      for (bool reader : {true, false}) out.push_back(entry(c.name, c.input, reader));
    }
    for (int i = 1; i < argc; ++i) {
      for (const auto& [path, html] : velmio::testing::html_fixtures(argv[i])) {
        for (bool reader : {true, false}) out.push_back(entry(path, html, reader));
      }
    }
    std::printf("%s\n", out.dump().c_str());  // throws on input that is not UTF-8
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "html_token_dump: %s\n", e.what());
    return 1;
  }
}
