// Fuzz target for mail rules: the plain sentence reader and the stored rule and left-list rows,
// all outside input (a sentence the user typed, rows another device sent). Any sentence reads without
// reading outside it, and every term and folder it takes is a piece of the trimmed sentence; any
// row that reads as a rule (or as the record of a left list) writes back to a text that reads as
// the same record; a rule the reader
// made matches a message only when the headers alone could let it.
//
// The input: bytes up to the first line feed are the sentence, the rest the row (and the text
// of the message the rule is tried on).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "model/rules.h"
#include "rules/matching.h"
#include "rules/plain.h"
#include "require.h"

namespace {

bool piece_of(std::string_view whole, std::string_view part) { return whole.find(part) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view sentence = input.substr(0, line_end);
  const std::string_view row = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

  const velmio::Rule read = velmio::rules::understand_plainly(sentence);
  const std::string_view trimmed = velmio::text::trim(sentence);
  require(read.sentence == trimmed);
  require(read.id.empty() && read.enabled && !read.inbox && !read.ai && !read.then.spam);
  require(read.when.to.empty() && read.when.not_from.empty() && read.when.not_words.empty());
  require(read.when.from.size() <= 1 && read.when.subject.size() <= 1 && read.when.words.size() <= 2);
  for (const auto* list : {&read.when.from, &read.when.subject, &read.when.words}) {
    for (const std::string& term : *list) require(!term.empty() && piece_of(trimmed, term));
  }
  if (read.then.move_to) require(!read.then.move_to->empty() && piece_of(trimmed, *read.then.move_to));
  require(!(read.then.move_to && read.then.tab));

  if (auto stored = velmio::read_rule(row)) {
    const std::string text = velmio::stored_text(*stored);
    require(velmio::read_rule(text) == stored);
  }
  if (auto left = velmio::read_left(row)) {
    require(velmio::read_left(velmio::dump_json(velmio::stored(*left))) == left);
  }

  velmio::RuleMail mail;
  mail.from = velmio::text::lower(row.substr(0, row.size() / 2));
  mail.subject = velmio::text::lower(row.substr(row.size() / 2));
  mail.text = mail.subject;
  if (read.when.matches(mail)) require(read.when.could_match(mail));
  for (const std::string& term : read.when.words) {
    if (velmio::rules::has_words(mail.text, term)) require(piece_of(mail.text, term));
  }
  return 0;
}
