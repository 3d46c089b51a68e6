// An HTML tokenizer that follows the tokenization rules of the HTML Living Standard, for readers
// that keep their own stack of open elements instead of building a document tree.
//
// It turns HTML into start tags, end tags, characters, comments and doctypes and hands each to a
// receiver, which answers a start tag by continuing in the data state or by switching to a text
// state (RCDATA, RAWTEXT, script data, PLAINTEXT), as a tree builder would after a title, style or
// script tag. It builds no tree, moves no element and implies none: the receiver sees exactly the
// tags the text holds. Input is preprocessed as the standard says (a byte-order mark at the very
// start dropped; CR LF and lone CR read as LF); tag and attribute names are lower-cased; character
// references are decoded in text and in attribute values (the full table of named references,
// numeric ones with the standard's replacements); a repeated attribute is dropped; NUL becomes
// U+FFFD everywhere except in data-state text, where it arrives as U+0000 for the receiver to drop.
// CDATA sections read as bogus comments (there is no foreign content without a tree).
//
// Input is UTF-8: the tokenizer reacts only to ASCII, and every other byte (ill-formed ones
// included) passes through to the tokens unchanged. Parse errors are not reported: the standard
// defines the tokens that follow each one, and those are what the receiver gets.
//
// Limits: input of any length is read in one pass, without recursion, resumable at any byte. The
// only state that grows is the token being built (a start tag with its attributes, a comment, a
// doctype, or a run of characters, which is handed over whole at the next other token) and the
// unread input, which holds at most the few bytes a decision needs to look ahead (32 for a named
// reference) unless the caller feeds more; each is bounded by the length of the input.
//
// A tokenizer is used by one thread at a time; separate tokenizers are independent.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmio::parse {

struct HtmlAttribute {
  std::string name;   // lower-cased
  std::string value;  // character references decoded
  bool operator==(const HtmlAttribute&) const = default;
};

struct HtmlStartTag {
  std::string name;                        // lower-cased
  std::vector<HtmlAttribute> attributes;   // in source order; a repeated name keeps the first
  bool self_closing = false;               // written "<x ... />"
};

// A doctype as the standard's token has it: absent fields were missing from the text.
struct HtmlDoctype {
  std::optional<std::string> name;  // lower-cased
  std::optional<std::string> public_id;
  std::optional<std::string> system_id;
  bool force_quirks = false;
};

// The receiver's answer to a start tag: go on in the data state, or read what follows in one of
// the text states until the end tag of this tag's name.
enum class AfterStartTag { Continue, Rcdata, Rawtext, ScriptData, Plaintext };

// Receives the tokens in order. Views passed in are valid only during the call.
class HtmlTokenReceiver {
 public:
  virtual AfterStartTag start_tag(const HtmlStartTag& tag) = 0;
  // End tags keep only their name: the standard ignores their attributes and "/".
  virtual void end_tag(std::string_view name) = 0;
  // The characters between two other tokens, in one piece however the input was fed.
  virtual void characters(std::string_view text) = 0;
  virtual void comment(std::string_view /*data*/) {}
  virtual void doctype(const HtmlDoctype& /*doctype*/) {}

 protected:
  ~HtmlTokenReceiver() = default;
};

class HtmlTokenizer {
 public:
  // The receiver must outlive the tokenizer.
  explicit HtmlTokenizer(HtmlTokenReceiver& receiver);
  ~HtmlTokenizer();
  HtmlTokenizer(const HtmlTokenizer&) = delete;
  HtmlTokenizer& operator=(const HtmlTokenizer&) = delete;

  // Reads more input; tokens that are complete reach the receiver before it returns. Feeding in
  // pieces of any size gives the same tokens as feeding the whole at once.
  void feed(std::string_view bytes);
  // Ends the input: the tokens still open are finished as the standard says at the end of the
  // file, and characters still held are handed over. Feeding after it is an error (asserted).
  void finish();

 private:
  struct Machine;
  std::unique_ptr<Machine> machine_;
};

// The whole of `html`, fed and finished.
void tokenize_html(std::string_view html, HtmlTokenReceiver& receiver);

}  // namespace velmio::parse
