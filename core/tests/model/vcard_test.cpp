// vCard reading and writing: round trips through our own writer and the cards other address
// books write.
#include "model/vcard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmio::people {
namespace {

// Fills the fields a vCard can carry and moves the arguments in, since they are taken by value.
// The `id` stays unset, so a test that hands kept extras to export_vcards must set it, as those
// are looked up by id.
Person person(std::string uid, std::string name, std::vector<std::string> emails, std::vector<std::string> phones = {},
              std::string company = "", std::string notes = "") {
  Person p;
  p.uid = std::move(uid);
  p.name = std::move(name);
  p.emails = std::move(emails);
  p.phones = std::move(phones);
  p.company = std::move(company);
  p.notes = std::move(notes);
  return p;
}

// The three people cover the characters that need escaping (comma, semicolon, backslash, line
// break), multi-byte text long enough to be folded, and empty fields. An error in escaping or
// folding therefore shows up as a changed field after reading back.
TEST(Vcard, ExportThenReadGivesThePeopleBack) {
  const std::string long_name = "Zoë Ångström-Øverås " + std::string(30, 'x') + " Ætherington Ürümqi Łódź Ñandú Çelik";
  const std::vector<Person> people = {
      person("a-1", "Ann, the; \\ first", {"ann@example.com", "ann@work.example"}, {"+1 555", "0044"}, "Acme; Inc, Ltd",
             "line one\nline two; with, marks \\ end"),
      person("b-2", long_name, {"b@example.com"}, {}, "日本語の会社名日本語の会社名日本語の会社名日本語の会社名",
             std::string(40, 'n') + "ノート" + std::string(60, 'm') + "ü"),
      person("c-3", "Solo", {}, {"123"}),
  };
  const std::string text = export_vcards(people);
  // Every physical line ends in CR LF and stays within 75 octets.
  ASSERT_TRUE(text.ends_with("END:VCARD\r\n"));
  // Walks the text one physical line at a time, leaving the CR LF out of the count of 75. The loop
  // ends exactly at text.size() because the text was just checked to end in CR LF.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    // This has to stop the test: with `end` at npos, `end + 2` would wrap round to 1 and the loop
    // would start over.
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 75U) << text.substr(start, end - start);
    // A bare line feed inside a line would mean that a line break in the notes was written without
    // being escaped.
    EXPECT_EQ(text.substr(start, end - start).find('\n'), std::string::npos);
    start = end + 2;
  }
  const std::vector<Card> cards = parse_vcards(text);
  // Stops the test on a wrong count, because the loop below indexes `cards` by the positions of
  // `people`.
  ASSERT_EQ(cards.size(), people.size());
  for (std::size_t i = 0; i < people.size(); ++i) {
    // The last field is an empty CardExtra: the TYPE parameters that the writer itself puts on
    // EMAIL must not come back as something to keep.
    const Card want{people[i].uid, people[i].name, people[i].emails, people[i].phones, people[i].company, people[i].notes, {}};
    EXPECT_EQ(cards[i], want) << i;
  }
}

// Pins the exact output. Without a name, FN takes the first address and N has five empty parts;
// only the first address is marked PREF, and empty fields such as the company get no line.
TEST(Vcard, WritesTheLinesInOrder) {
  const std::string text =
      export_vcards(std::vector<Person>{person("u1", "", {"x@example.com", "y@example.com"}, {}, "", "a\r\nb")});
  EXPECT_EQ(text,
            "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u1\r\nFN:x@example.com\r\nN:;;;;\r\n"
            "EMAIL;TYPE=INTERNET,PREF:x@example.com\r\nEMAIL;TYPE=INTERNET:y@example.com\r\n"
            "NOTE:a\\nb\r\nEND:VCARD\r\n");
  const std::vector<Card> cards = parse_vcards(text);
  ASSERT_EQ(cards.size(), 1U);
  EXPECT_EQ(cards[0].name, "x@example.com");  // a nameless person comes back named after its address
  EXPECT_EQ(cards[0].notes, "a\nb");          // the carriage return does not come back
  // FN keeps the spaces as given, while N is built from the words: the last one, Doe, becomes the
  // family name and the others are joined by single spaces into "Mary Jane".
  EXPECT_EQ(export_vcards(std::vector<Person>{person("u2", "  Mary  Jane Doe ", {})}),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u2\r\nFN:  Mary  Jane Doe \r\nN:Doe;Mary Jane;;;\r\nEND:VCARD\r\n");
}

TEST(Vcard, FoldsWithoutSplittingACharacter) {
  // 73 octets of "NOTE:" and x, then a two-octet character that would make 75, then one that
  // would pass it: the fold comes before the third.
  const std::string text = export_vcards(std::vector<Person>{person("u", "N", {}, {}, "", std::string(68, 'x') + "éé")});
  // The limit is inclusive: 5 + 68 + 2 = 75 octets stay on the first line. The second line starts
  // with the one space that marks a continuation and carries the other character.
  EXPECT_NE(text.find("NOTE:" + std::string(68, 'x') + "é\r\n é\r\n"), std::string::npos) << text;
}

TEST(Vcard, ReadsCardsOfOtherWriters) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<Card> want;
  };
  // What the quoted-printable row must give. The soft break joins the lines and drops the blanks
  // that open the second, =3D becomes "=", a "=" without two hex digits after it stays as it is,
  // and the lone byte FF, which is not UTF-8, becomes U+FFFD.
  const std::string qp_note = "R\xC3\xA9union = ok = =zz \xEF\xBF\xBD";
  // The fields of `want` are uid, name, emails, phones, company, notes and extra. N is stored as
  // family; given; middle; prefix; suffix but is read out as prefix, given, middle, family,
  // suffix, with blank parts left out. It serves only when FN is missing or blank, whichever line
  // comes first.
  const Case cases[] = {
      {"N only", "BEGIN:VCARD\nN:Doe;John;Q.;Dr.;Jr.\nEND:VCARD", {{"", "Dr. John Q. Doe Jr.", {}, {}, "", "", {}}}},
      {"N with empties and blank FN", "BEGIN:VCARD\r\nFN:  \r\nN:Doe;; ;Dr.;\r\nEND:VCARD\r\n", {{"", "Dr. Doe", {}, {}, "", "", {}}}},
      {"FN wins", "BEGIN:VCARD\nN:Doe;John;;;\nFN: Johnny \\, D \nEND:VCARD\n", {{"", "Johnny , D", {}, {}, "", "", {}}}},
      {"groups, types, lower case; the UID as it came",
       "begin:vcard\nitem1.EMAIL;TYPE=INTERNET,HOME:mailto:a@x.org\nemail: b@x.org \ntel;type=cell:tel:+1 2\n"
       "Org:Acme\\;Co;Unit\nuid:urn:uuid:1234\nend:vcard\n",
       {{"urn:uuid:1234", "", {"a@x.org", "b@x.org"}, {"+1 2"}, "Acme;Co", "",
         CardExtra{{}, {{"a@x.org", "TYPE=INTERNET,HOME"}}, {{"+1 2", "type=cell"}}}}}},
      {"quoted-printable soft breaks",
       "BEGIN:VCARD\nNOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:R=C3=A9union =\n   =3D ok = =zz =FF\nEND:VCARD\n",
       {{"", "", {}, {}, "", qp_note, {}}}},
      {"colon inside a quoted parameter", "BEGIN:VCARD\nEMAIL;X-LABEL=\"a:b\":c@x.org\nEND:VCARD\n",
       {{"", "", {"c@x.org"}, {}, "", "", CardExtra{{}, {{"c@x.org", "X-LABEL=\"a:b\""}}, {}}}}},
      {"folding after a blank line", "BEGIN:VCARD\nNOTE:one\n\n two\nEND:VCARD\n", {{"", "", {}, {}, "", "onetwo", {}}}},
      {"unclosed card dropped at BEGIN and at the end",
       "BEGIN:VCARD\nFN:Lost\nBEGIN:VCARD\nFN:Kept\nEND:VCARD\nEND:VCARD\nFN:Outside\nBEGIN:VCARD\nFN:Gone",
       {{"", "Kept", {}, {}, "", "", {}}}},
      {"structured name forgotten at BEGIN", "BEGIN:VCARD\nN:A;B\nBEGIN:VCARD\nEND:VCARD\n", {{"", "", {}, {}, "", "", {}}}},
      {"notes not trimmed, later values replace", "BEGIN:VCARD\nNOTE: a \nNOTE: b \nFN:x\nFN:y\nEND:VCARD",
       {{"", "y", {}, {}, "", " b ", {}}}},
      {"lines without a colon and empty text", "garbage\n\"BEGIN:VCARD\"\n", {}},
  };
  // Whole lists are compared, so a card too many fails just as a wrong field does.
  for (const Case& c : cases) EXPECT_EQ(parse_vcards(c.text), c.want) << c.what;
  EXPECT_TRUE(parse_vcards("").empty());
}

// What the address book has no field for comes back out as it came: the other lines (a group
// prefix, parameters and escapes included) and the parameters of EMAIL and TEL, by value; the UID
// byte for byte. Only this writer's own EMAIL parameters are not kept.
TEST(Vcard, KeepsWhatTheBookHasNoFieldFor) {
  // The line before END holds only a space: it continues X-LONG with nothing, so it must neither
  // change that value nor become a line of its own.
  const std::string card =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Other//Book//EN\r\nUID:urn:uuid:5f1c0a4e-77aa-4c3b-9a1e-0d2c3b4a5f60\r\n"
      "FN:Ann Lee\r\nN:Lee;Ann;;;\r\nTITLE:Head of\\, Research\r\n"
      "ADR;TYPE=HOME:;;12 Long Road\\, Flat 3;Lyon;;69001;France\r\nBDAY:1980-04-01\r\n"
      "URL:https://ann.example/\r\nitem1.EMAIL;TYPE=INTERNET,HOME:ann@home.example\r\nitem1.X-ABLabel:Home\r\n"
      "EMAIL;TYPE=INTERNET,PREF:ann@work.example\r\nTEL;TYPE=CELL,VOICE:+33 6 12 34 56 78\r\nTEL:+33 4 00\r\n"
      "X-LONG:" + std::string(90, 'z') + "\r\n \r\nEND:VCARD\r\n";
  const std::vector<Card> cards = parse_vcards(card);
  ASSERT_EQ(cards.size(), 1U);
  // VERSION and N are absent because the writer makes them itself. The work address is absent
  // because INTERNET,PREF is what this writer puts on a first address, and the second TEL because
  // it has no parameters.
  const CardExtra want{{"PRODID:-//Other//Book//EN", "TITLE:Head of\\, Research",
                        "ADR;TYPE=HOME:;;12 Long Road\\, Flat 3;Lyon;;69001;France", "BDAY:1980-04-01",
                        "URL:https://ann.example/", "item1.X-ABLabel:Home", "X-LONG:" + std::string(90, 'z')},
                       {{"ann@home.example", "TYPE=INTERNET,HOME"}},
                       {{"+33 6 12 34 56 78", "TYPE=CELL,VOICE"}}};
  EXPECT_EQ(cards[0].extra, want);
  EXPECT_EQ(cards[0].uid, "urn:uuid:5f1c0a4e-77aa-4c3b-9a1e-0d2c3b4a5f60");

  // A Person has no place for the extras, so they travel beside it in a map from person id to
  // CardExtra; the 7 here and the 7 in the export call must match.
  Person p = person(cards[0].uid, cards[0].name, cards[0].emails, cards[0].phones);
  p.id = 7;
  EXPECT_EQ(extra_from_json(extra_json(want)), want) << "stored and read back";
  const std::string out = export_vcards(std::vector<Person>{p}, {{7, extra_from_json(extra_json(want))}});
  // Kept parameters replace the writer's own: the home address comes first, yet goes out with
  // INTERNET,HOME and no PREF. The work address has none kept and is second, so it gets plain
  // INTERNET.
  for (const std::string line :
       {"UID:urn:uuid:5f1c0a4e-77aa-4c3b-9a1e-0d2c3b4a5f60\r\n", "EMAIL;TYPE=INTERNET,HOME:ann@home.example\r\n",
        "EMAIL;TYPE=INTERNET:ann@work.example\r\n", "TEL;TYPE=CELL,VOICE:+33 6 12 34 56 78\r\n", "TEL:+33 4 00\r\n",
        "TITLE:Head of\\, Research\r\n", "ADR;TYPE=HOME:;;12 Long Road\\, Flat 3;Lyon;;69001;France\r\n",
        "BDAY:1980-04-01\r\n", "URL:https://ann.example/\r\n", "item1.X-ABLabel:Home\r\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  // "X-LONG:" is 7 octets, so 68 of the 90 letters fill the first line to 75 and the other 22
  // follow the fold.
  EXPECT_NE(out.find("X-LONG:" + std::string(68, 'z') + "\r\n " + std::string(22, 'z') + "\r\n"), std::string::npos)
      << "a kept line is folded like the others";
  const std::vector<Card> again = parse_vcards(out);
  ASSERT_EQ(again.size(), 1U);
  EXPECT_EQ(again[0].extra, want) << "a second round trip changes nothing";
  EXPECT_EQ(again[0].uid, cards[0].uid);

  // Nothing to keep is stored as an empty string, not as an empty JSON object. Reading is lenient
  // the other way: text that is not JSON, or JSON of the wrong shape, gives empty extras instead
  // of an error.
  EXPECT_EQ(extra_json(CardExtra{}), "");
  for (const char* unreadable : {"", "[]", "{\"lines\": 3}", "not json"}) EXPECT_EQ(extra_from_json(unreadable), CardExtra{});
}

TEST(Vcard, ValueCodings) {
  EXPECT_EQ(escape("a\r\nb,c;d\\e"), "a\\nb\\,c\\;d\\\\e");
  struct Case {
    const char* in;
    const char* unescaped;
    std::vector<std::string> pieces;
  };
  // split_unescaped leaves the escapes in its pieces, so each piece can be unescaped afterwards.
  // An escaped backslash does not protect the semicolon after it, empty input still gives one
  // piece, and a backslash at the very end is dropped by both functions. An unknown escape such as
  // \x yields the bare letter.
  const Case cases[] = {
      {"", "", {""}},
      {"a\\nb\\Nc\\x", "a\nb\ncx", {"a\\nb\\Nc\\x"}},
      {"a;b\\;c;", "a;b;c;", {"a", "b\\;c", ""}},
      {"end\\", "end", {"end"}},
      {"\\\\;x", "\\;x", {"\\\\", "x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unescape(c.in), c.unescaped) << c.in;
    EXPECT_EQ(split_unescaped(c.in), c.pieces) << c.in;
  }
}

}  // namespace
}  // namespace velmio::people
