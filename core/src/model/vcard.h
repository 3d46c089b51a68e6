// vCard 3.0 text in and out of the address book: a lenient reader for whatever other address
// books write (several cards, folded lines, escaped values, quoted-printable values of older
// writers) and a writer whose files those address books read. What a card holds beyond the
// address book's fields (its other lines, the parameters of its EMAIL and TEL lines) is kept
// aside as the card's extra, so that writing the person out again gives it back. Pure functions:
// no storage, no clock.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/people.h"

namespace velmio::people {

// A card's lines the address book has no field for, as they came.
struct CardExtra {
  // Every other property line of the card (not BEGIN, END, VERSION, FN, N, EMAIL, TEL, ORG, NOTE
  // or UID), unfolded, carriage returns removed, in card order.
  std::vector<std::string> lines;
  // The parameters of an EMAIL or TEL line (the text between the name and ":"), by its value.
  std::map<std::string, std::string> email_params;
  std::map<std::string, std::string> phone_params;
  bool empty() const { return lines.empty() && email_params.empty() && phone_params.empty(); }
  bool operator==(const CardExtra&) const = default;
};

// The extra as stored ("" when empty), and read back (anything unreadable reads as empty).
std::string extra_json(const CardExtra& extra);
CardExtra extra_from_json(std::string_view text);

// One card as read; every field empty when the card does not give it. The uid is the UID value
// as the card gives it (a "urn:uuid:" form included).
struct Card {
  std::string uid;
  std::string name;
  std::vector<std::string> emails;
  std::vector<std::string> phones;
  std::string company;
  std::string notes;
  CardExtra extra;  // parameters keyed by the values as read here
  bool operator==(const Card&) const = default;
};

// The cards of `text`, in text order. Never fails: what cannot be read is skipped. Linear in the
// size of the text.
std::vector<Card> parse_vcards(std::string_view text);

// One vCard 3.0 card per person, in the given order, every line folded at 75 octets and ended
// with CR LF. A person with an extra (by id) gets its EMAIL and TEL lines with the parameters
// they came with, and its other lines before END.
std::string export_vcards(std::span<const Person> people, const std::map<std::int64_t, CardExtra>& extras = {});

// A value's coding: line feed as \n, carriage return dropped, "," ";" and backslash escaped.
std::string escape(std::string_view text);

// The reverse: \n or \N a line feed, a backslash and any other character that character, a
// final lone backslash dropped.
std::string unescape(std::string_view text);

// The pieces between the ";" not escaped by a backslash, escape pairs kept as they are; a final
// lone backslash dropped. At least one piece.
std::vector<std::string> split_unescaped(std::string_view text);

}  // namespace velmio::people
