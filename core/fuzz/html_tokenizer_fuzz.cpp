// Fuzz target for the HTML tokenizer: any bytes, with the receiver switching text states after
// start tags by a rule the first byte picks, must never crash or hang, and must give the same
// tokens fed whole and fed in pieces (of a size the second byte picks). Every token keeps the
// tokenizer's promises: names lower-case with no NUL, attribute names unique within a tag, and
// never an empty run of characters or two runs in a row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "parse/html_tokenizer.h"
#include "require.h"

namespace {
using velmio::parse::AfterStartTag;


bool is_name(std::string_view s) {
  for (char c : s) {
    if ((c >= 'A' && c <= 'Z') || c == '\0') return false;
  }
  return true;
}

class Recorder final : public velmio::parse::HtmlTokenReceiver {
 public:
  explicit Recorder(std::uint8_t rule) : rule_(rule) {}

  AfterStartTag start_tag(const velmio::parse::HtmlStartTag& tag) override {
    require(is_name(tag.name) && !tag.name.empty());
    std::set<std::string_view> names;
    add('S', tag.name);
    for (const auto& a : tag.attributes) {
      require(is_name(a.name) && !a.name.empty() && names.insert(a.name).second);
      require(a.value.find('\0') == std::string::npos);
      add('A', a.name);
      add('V', a.value);
    }
    if (tag.self_closing) add('/', "");
    last_chars_ = false;
    // Rules: never switch, switch as a tree builder would, or walk through every state in turn.
    switch (rule_ % 3) {
      case 0: return AfterStartTag::Continue;
      case 1:
        if (tag.name == "title" || tag.name == "textarea") return AfterStartTag::Rcdata;
        if (tag.name == "style" || tag.name == "xmp" || tag.name == "iframe") return AfterStartTag::Rawtext;
        if (tag.name == "script") return AfterStartTag::ScriptData;
        if (tag.name == "plaintext") return AfterStartTag::Plaintext;
        return AfterStartTag::Continue;
      default: return static_cast<AfterStartTag>(++starts_ % 5);
    }
  }
  void end_tag(std::string_view name) override {
    require(is_name(name) && !name.empty());
    add('E', name);
    last_chars_ = false;
  }
  void characters(std::string_view text) override {
    require(!text.empty() && !last_chars_);
    add('C', text);
    last_chars_ = true;
  }
  void comment(std::string_view data) override {
    require(data.find('\0') == std::string::npos);
    add('!', data);
    last_chars_ = false;
  }
  void doctype(const velmio::parse::HtmlDoctype& d) override {
    if (d.name) require(is_name(*d.name));
    add('D', d.name.value_or("-"));
    add('P', d.public_id.value_or("-"));
    add('Y', d.system_id.value_or("-"));
    add('Q', d.force_quirks ? "1" : "0");
    last_chars_ = false;
  }

  std::string tokens;

 private:
  void add(char kind, std::string_view s) {
    tokens += kind;
    tokens += std::to_string(s.size());
    tokens += ':';
    tokens += s;
  }
  std::uint8_t rule_;
  unsigned starts_ = 0;
  bool last_chars_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view html(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t piece = 1 + data[1] % 16;

  Recorder whole(data[0]);
  velmio::parse::tokenize_html(html, whole);

  Recorder pieces(data[0]);
  velmio::parse::HtmlTokenizer t(pieces);
  for (std::size_t at = 0; at < html.size(); at += piece) t.feed(html.substr(at, piece));
  t.finish();
  require(whole.tokens == pieces.tokens);
  return 0;
}
