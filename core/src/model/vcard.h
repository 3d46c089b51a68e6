// vCard 3.0 text in and out of the address book: a lenient reader for whatever other address
// books write (several cards, folded lines, escaped values, quoted-printable values of older
// writers) and a writer whose files those address books read. Pure functions: no storage, no clock.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/people.h"

namespace velmio::people {

// One card as read; every field empty when the card does not give it.
struct Card {
  std::string uid;
  std::string name;
  std::vector<std::string> emails;
  std::vector<std::string> phones;
  std::string company;
  std::string notes;
  bool operator==(const Card&) const = default;
};

// The cards of `text`, in text order. Never fails: what cannot be read is skipped. Linear in the
// size of the text.
std::vector<Card> parse_vcards(std::string_view text);

// One vCard 3.0 card per person, in the given order, every line folded at 75 octets and ended
// with CR LF.
std::string export_vcards(std::span<const Person> people);

// A value's coding: line feed as \n, carriage return dropped, "," ";" and backslash escaped.
std::string escape(std::string_view text);

// The reverse: \n or \N a line feed, a backslash and any other character that character, a
// final lone backslash dropped.
std::string unescape(std::string_view text);

// The pieces between the ";" not escaped by a backslash, escape pairs kept as they are; a final
// lone backslash dropped. At least one piece.
std::vector<std::string> split_unescaped(std::string_view text);

}  // namespace velmio::people
