// The IMAP wire layer: response parsing (whole, byte by byte, and under limits), command writing,
// search criteria, UID sets and modified UTF-7.
#include "imap/wire.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velmio::imap {
namespace {

// A parse error is recorded as a non-fatal failure and an empty Continuation stands in for the
// response, so the calling loop goes on and the remaining table rows still get checked.
ImapResponse parse_ok(std::string_view text) {
  auto r = parse_response(text);
  if (auto* e = std::get_if<ParseError>(&r)) {
    ADD_FAILURE() << "parse error at " << e->offset << ": " << e->reason;
    return Continuation{};
  }
  return std::get<ImapResponse>(r);
}

// Each row goes through parse_response in one piece and is compared as a whole value, so a field
// that should be absent has to be nullopt and not merely empty. FLAGS () yields an engaged, empty
// vector, while a FETCH without FLAGS yields nullopt. Keywords are matched without regard to case
// and stored in upper case: uidnext comes back as UIDNEXT.
TEST(ImapReader, ParsesEveryResponseTheOperationsRead) {
  struct Case {
    std::string_view name, input;
    ImapResponse want;
  };
  // The section's 15 bytes are "Subject: hi" (11) plus two CRLF pairs (4). The literal holds line
  // ends itself, so it has to be cut by its announced size and not at the first CRLF.
  FetchResponse header_fetch{12, 7, std::vector<std::string>{"\\Seen", "\\Flagged"}, "17-Jul-2024 09:01:02 +0200", 4321,
                             std::nullopt, {Section{"HEADER", std::nullopt, "Subject: hi\r\n\r\n"}}};
  // BODY[]<0> keeps its origin 0 apart from the section name, and BODY[TEXT] NIL gives a section
  // with no data, which differs from an empty one. The nested ENVELOPE leaves no trace here, but
  // it must be skipped with balanced parentheses or the sections after it would be lost.
  FetchResponse partial{3, 9, std::nullopt, std::nullopt, std::nullopt, 55, {Section{"", 0, "abc"}, Section{"TEXT", std::nullopt, std::nullopt}}};
  // In the literal LIST name the five bytes A&-B) are taken by count, so the parenthesis inside
  // closes nothing, and &- stays as sent because this layer does not decode modified UTF-7. An
  // untagged status has an empty tag, and a NIL delimiter is nullopt.
  const Case cases[] = {
      {"greeting with capability code", "* OK [CAPABILITY IMAP4rev1 IDLE] Dovecot ready.\r\n",
       StatusResponse{"", Cond::Ok, ResponseCode{"CAPABILITY", "IMAP4rev1 IDLE"}, "Dovecot ready."}},
      {"tagged no with code", "a3 NO [NONEXISTENT] Mailbox doesn't exist: Nope\r\n",
       StatusResponse{"a3", Cond::No, ResponseCode{"NONEXISTENT", ""}, "Mailbox doesn't exist: Nope"}},
      {"tagged bad without text", "a9 BAD\r\n", StatusResponse{"a9", Cond::Bad, std::nullopt, ""}},
      {"uidvalidity", "* OK [UIDVALIDITY 1700000000] UIDs valid\r\n",
       StatusResponse{"", Cond::Ok, ResponseCode{"UIDVALIDITY", "1700000000"}, "UIDs valid"}},
      {"bye", "* BYE Server shutting down.\r\n", StatusResponse{"", Cond::Bye, std::nullopt, "Server shutting down."}},
      {"lower-case words", "* ok [uidnext 5] x\r\n", StatusResponse{"", Cond::Ok, ResponseCode{"UIDNEXT", "5"}, "x"}},
      {"continuation", "+ idling\r\n", Continuation{"idling"}},
      {"empty continuation", "+\r\n", Continuation{""}},
      {"capability", "* CAPABILITY IMAP4rev1 MOVE UIDPLUS AUTH=XOAUTH2\r\n", Capability{{"IMAP4rev1", "MOVE", "UIDPLUS", "AUTH=XOAUTH2"}}},
      {"exists", "* 23 EXISTS\r\n", MessageNumber{MessageNumber::Kind::Exists, 23}},
      {"expunge", "* 4 EXPUNGE\r\n", MessageNumber{MessageNumber::Kind::Expunge, 4}},
      {"recent", "* 0 RECENT\r\n", MessageNumber{MessageNumber::Kind::Recent, 0}},
      {"flags", "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $Junk)\r\n",
       FlagList{{"\\Answered", "\\Flagged", "\\Deleted", "\\Seen", "\\Draft", "$Junk"}}},
      {"list special-use", "* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"\r\n",
       ListEntry{{"\\HasNoChildren", "\\Sent"}, "/", "Sent Items"}},
      {"list nil delimiter atom name", "* LIST () NIL INBOX\r\n", ListEntry{{}, std::nullopt, "INBOX"}},
      {"list literal name", "* LIST (\\Noselect) \".\" {5}\r\nA&-B)\r\n", ListEntry{{"\\Noselect"}, ".", "A&-B)"}},
      {"list escaped quote", "* LIST () \"\\\\\" \"a\\\"b\"\r\n", ListEntry{{}, "\\", "a\"b"}},
      {"search", "* SEARCH 2 84 882\r\n", SearchResult{{2, 84, 882}, std::nullopt}},
      {"empty search", "* SEARCH\r\n", SearchResult{{}, std::nullopt}},
      {"search with modseq", "* SEARCH 5 6 (MODSEQ 917162500)\r\n", SearchResult{{5, 6}, 917162500}},
      {"fetch header literal", "* 12 FETCH (UID 7 FLAGS (\\Seen \\Flagged) INTERNALDATE \"17-Jul-2024 09:01:02 +0200\" RFC822.SIZE 4321 BODY[HEADER] {15}\r\nSubject: hi\r\n\r\n)\r\n",
       header_fetch},
      {"fetch partial and nil section, modseq, skipped envelope",
       "* 3 FETCH (UID 9 MODSEQ (55) ENVELOPE (NIL \"s\" ((NIL NIL \"a\" \"b\")) NIL) BODY[]<0> \"abc\" BODY[TEXT] NIL)\r\n", partial},
      {"fetch rfc822 aliases", "* 1 FETCH (RFC822.HEADER {2}\r\nh\n RFC822 {1}\r\nx)\r\n",
       FetchResponse{1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {Section{"HEADER", std::nullopt, "h\n"}, Section{"", std::nullopt, "x"}}}},
      {"fetch header fields section", "* 2 FETCH (BODY[HEADER.FIELDS (FROM TO)] {3}\r\nabc)\r\n",
       FetchResponse{2, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {Section{"HEADER.FIELDS (FROM TO)", std::nullopt, "abc"}}}},
      {"fetch flags only", "* 5 FETCH (FLAGS () UID 44)\r\n", FetchResponse{5, 44, std::vector<std::string>{}, std::nullopt, std::nullopt, std::nullopt, {}}},
      {"enabled", "* ENABLED CONDSTORE\r\n", OtherResponse{"ENABLED", std::nullopt, {Arg{Arg::Type::Atom, "CONDSTORE", {}}}}},
      {"vanished", "* VANISHED (EARLIER) 3:5\r\n",
       OtherResponse{"VANISHED", std::nullopt, {Arg{Arg::Type::List, "", {Arg{Arg::Type::Atom, "EARLIER", {}}}}, Arg{Arg::Type::Atom, "3:5", {}}}}},
      {"bare LF line end", "* 1 EXISTS\n", MessageNumber{MessageNumber::Kind::Exists, 1}},
      {"status text ending in braces", "* OK [ALERT] see {5}\r\n", StatusResponse{"", Cond::Ok, ResponseCode{"ALERT", ""}, "see {5}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_ok(c.input);
    EXPECT_EQ(got, c.want) << describe(got) << "\n  want " << describe(c.want);
  }
}

// The reason texts are compared exactly, so rewording one in the parser means changing it here
// too.
TEST(ImapReader, RefusesMalformedAndOversizedInput) {
  struct Case {
    std::string_view name, input, reason;
  };
  // The two oversized literals reach the same reason by different ways: 99999999999 fits in 64
  // bits and is over the limit, while the long run of nines does not fit in 64 bits at all. UID
  // 4294967296 is one past the largest 32-bit value and must be refused, not wrapped to 0. A
  // tagged BYE is refused because BYE is an untagged status.
  const Case cases[] = {
      {"unclosed list", "* FLAGS (\\Seen\r\n", "missing ')'"},
      {"stray paren", "* SEARCH 1)\r\n", "unexpected ')'"},
      {"literal over limit", "* 1 FETCH (BODY[] {99999999999}\r\n", "literal too large"},
      {"literal digits overflow", "* 1 FETCH (BODY[] {999999999999999999999999}\r\n", "literal too large"},
      {"unterminated quote", "* LIST () \"/ INBOX\r\n", "unterminated quoted string"},
      {"unknown tagged status", "a1 MAYBE fine\r\n", "unknown status"},
      {"tagged bye", "a1 BYE x\r\n", "unknown status"},
      {"uid not a number", "* 1 FETCH (UID x)\r\n", "bad UID"},
      {"uid overflow", "* 1 FETCH (UID 4294967296)\r\n", "bad UID"},
      {"fetch value missing", "* 1 FETCH (UID)\r\n", "FETCH item without a value"},
      {"search word", "* SEARCH 1 two\r\n", "bad number in SEARCH"},
      {"empty line", "\r\n", "empty line"},
      {"list too short", "* LIST ()\r\n", "bad LIST"},
      {"deep nesting", "* X ((((((((((((((((((((((((((((((((((((((((x))))))))))))))))))))))))))))))))))))))))\r\n", "too many '('"},
      {"exists with junk", "* 1 EXISTS now\r\n", "unexpected text after EXISTS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_response(c.input);
    // The assertion stops the test before the next line takes the ParseError out of the variant,
    // which would throw for a parsed response. The describe call runs just on failure, when the
    // variant does hold a response.
    ASSERT_TRUE(std::holds_alternative<ParseError>(r)) << describe(std::get<ImapResponse>(r));
    EXPECT_EQ(std::get<ParseError>(r).reason, c.reason);
  }
}

TEST(ImapReader, LimitsHoldBeforeAnythingIsKept) {
  // The caps are small enough for short inputs to cross them, and each row but the last-tested
  // limit stays under the others, so the reason shows which cap tripped.
  ImapLimits small{.max_line_bytes = 64, .max_literal_bytes = 10, .max_list_depth = 4};
  struct Case {
    std::string_view name, input, reason;
  };
  // The 11-byte literal is refused on its announcement, since none of its bytes are fed. The
  // second row shows that the literal cap is a sum over one response: 6 is within 10, but 6 + 5 =
  // 11 is not. The third row has no line end, so the length has to be checked on what is buffered
  // instead of waiting for a CRLF. Five parentheses exceed the depth of 4.
  const Case cases[] = {
      {"literal one over the cap", "* 1 FETCH (BODY[] {11}\r\n", "literal too large"},
      {"literals summed over the cap", "* 1 FETCH (BODY[] {6}\r\nabcdef BODY[TEXT] {5}\r\n", "literal too large"},
      {"line without end past the cap", "* OK 0123456789012345678901234567890123456789012345678901234567890123456789", "line too long"},
      {"nesting past the cap", "* X (((((x)))))\r\n", "too many '('"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An error leaves a reader unusable, so each row needs its own.
    ImapReader r(small);
    r.feed(c.input);
    auto n = r.next();
    ASSERT_TRUE(std::holds_alternative<ParseError>(n));
    EXPECT_EQ(std::get<ParseError>(n).reason, c.reason);
    // The error is final: more bytes don't revive the reader.
    r.feed(std::string_view("* 1 EXISTS\r\n"));
    EXPECT_TRUE(std::holds_alternative<ParseError>(r.next()));
  }
  // The cap itself is allowed: a literal of exactly 10 bytes passes where 11 fails, which catches
  // a comparison that is off by one.
  ImapReader ok(small);
  ok.feed(std::string_view("* 1 FETCH (BODY[] {10}\r\n0123456789)\r\n"));
  EXPECT_TRUE(std::holds_alternative<ImapResponse>(ok.next()));
}

// Binary mode keeps the CRLF pairs on platforms that translate line ends. A file that can't be
// opened gives an empty string and no error, so the caller has to check for that.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A session transcript recorded from Dovecot (server side): reading it whole and one byte at a time must give the same
// responses, so the reader can resume after any byte a socket happens to deliver.
TEST(ImapReader, OneByteAtATimeMatchesOneFeed) {
  // The path is joined by literal concatenation, so VELMIO_TEST_DATA must expand to a string
  // literal.
  std::string transcript = read_file(VELMIO_TEST_DATA "/imap/dovecot_session.txt");
  ASSERT_FALSE(transcript.empty());
  std::vector<ImapResponse> whole, drip;
  {
    ImapReader r;
    r.feed(transcript);
    // One feed can complete many responses, so next is called until it answers NeedMore, which
    // here means that no whole response is left in the buffer.
    while (true) {
      auto n = r.next();
      if (auto* e = std::get_if<ParseError>(&n)) FAIL() << e->offset << ": " << e->reason;
      if (std::holds_alternative<NeedMore>(n)) break;
      whole.push_back(std::get<ImapResponse>(n));
    }
  }
  ImapReader r;
  for (char ch : transcript) {
    // The view points at the loop variable and is valid for this one iteration. The reader
    // therefore has to hold its own copy of a byte that belongs to an unfinished response.
    r.feed(std::string_view(&ch, 1));
    while (true) {
      auto n = r.next();
      if (auto* e = std::get_if<ParseError>(&n)) FAIL() << e->offset << ": " << e->reason;
      if (std::holds_alternative<NeedMore>(n)) break;
      drip.push_back(std::get<ImapResponse>(n));
    }
  }
  // Two empty vectors would compare equal, so the count makes sure that the recording really
  // produced responses.
  EXPECT_GT(whole.size(), 20u);
  EXPECT_EQ(whole, drip);
}

// A literal is announced only where the grammar has a string, in untagged data. Status text
// (tagged, untagged OK/NO/BAD/PREAUTH/BYE, continuations) is free text: "{5}" at its end is words,
// and reading it as a literal would swallow the next response. Parsed whole and one byte at a
// time, the transcript gives the same responses.
TEST(ImapReader, LiteralsOnlyWhereAStringMayStand) {
  // The sizes in the status texts are chosen to do damage if they were obeyed: after "see {5}" the
  // next five bytes are "a1 OK", and the tagged reply would be gone. The real literals carry
  // awkward content in turn: A{5}B looks like another announcement, "S  x" holds spaces, the
  // header holds CRLFs and the BODY[] data is just {}. Each announced size must match its bytes
  // exactly, or everything after it shifts.
  const std::string transcript =
      "* OK [ALERT] see {5}\r\n"
      "a1 OK done\r\n"
      "* 2 EXISTS\r\n"
      "a2 NO [OVERQUOTA] over {12+}\r\n"
      "+ more {3}\r\n"
      "* BYE going {0}\r\n"
      "* PREAUTH hello {7}\r\n"
      "* no lower-case status {1}\r\n"
      // every string position the operations read, as a literal
      "* LIST (\\HasNoChildren) \"/\" {5}\r\nA{5}B\r\n"
      "* LSUB () \".\" {4}\r\nS  x\r\n"
      "* 4 FETCH (UID 9 INTERNALDATE \"17-Jul-2024 09:01:02 +0200\" BODY[HEADER] {5}\r\nh\r\n\r\n BODY[] {2}\r\n{}"
      " ENVELOPE ({3}\r\ndat {1}\r\ns NIL NIL NIL NIL NIL NIL NIL {3}\r\n<m>))\r\n"
      "* STATUS {3}\r\nb c (MESSAGES 2)\r\n"
      "* ID (\"name\" {4}\r\nsrv ) \r\n"
      "a3 OK fine\r\n";
  // LSUB gives the same ListEntry as LIST, and the ENVELOPE with its three literals leaves nothing
  // in the FetchResponse. STATUS and ID come back as generic argument trees, in which a literal or
  // quoted value is a String and a bare word or number is an Atom: "b c" against MESSAGES and 2.
  const std::vector<ImapResponse> want = {
      StatusResponse{"", Cond::Ok, ResponseCode{"ALERT", ""}, "see {5}"},
      StatusResponse{"a1", Cond::Ok, std::nullopt, "done"},
      MessageNumber{MessageNumber::Kind::Exists, 2},
      StatusResponse{"a2", Cond::No, ResponseCode{"OVERQUOTA", ""}, "over {12+}"},
      Continuation{"more {3}"},
      StatusResponse{"", Cond::Bye, std::nullopt, "going {0}"},
      StatusResponse{"", Cond::Preauth, std::nullopt, "hello {7}"},
      StatusResponse{"", Cond::No, std::nullopt, "lower-case status {1}"},
      ListEntry{{"\\HasNoChildren"}, "/", "A{5}B"},
      ListEntry{{}, ".", "S  x"},
      FetchResponse{4, 9, std::nullopt, "17-Jul-2024 09:01:02 +0200", std::nullopt, std::nullopt,
                    {Section{"HEADER", std::nullopt, "h\r\n\r\n"}, Section{"", std::nullopt, "{}"}}},
      OtherResponse{"STATUS", std::nullopt,
                    {Arg{Arg::Type::String, "b c", {}},
                     Arg{Arg::Type::List, "", {Arg{Arg::Type::Atom, "MESSAGES", {}}, Arg{Arg::Type::Atom, "2", {}}}}}},
      OtherResponse{"ID", std::nullopt,
                    {Arg{Arg::Type::List, "", {Arg{Arg::Type::String, "name", {}}, Arg{Arg::Type::String, "srv ", {}}}}}},
      StatusResponse{"a3", Cond::Ok, std::nullopt, "fine"},
  };
  // Feeds the bytes in pieces of the given size and drains the reader after each one. A parse
  // error is recorded as a failure and the responses read so far are returned, so the size check
  // in the caller then fails as well.
  auto read_all = [](const std::string& bytes, std::size_t piece) {
    std::vector<ImapResponse> out;
    ImapReader r;
    // The piece size must be above zero or the loop would not advance. A last piece shorter than
    // the rest is fine, because substr stops at the end of the text.
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
      r.feed(std::string_view(bytes).substr(i, piece));
      while (true) {
        auto n = r.next();
        if (auto* e = std::get_if<ParseError>(&n)) {
          ADD_FAILURE() << e->offset << ": " << e->reason;
          return out;
        }
        if (std::holds_alternative<NeedMore>(n)) break;
        out.push_back(std::get<ImapResponse>(n));
      }
    }
    return out;
  };
  // The transcript's own size means a single feed, and 1 means byte by byte, which puts a break
  // inside each announcement, CRLF and literal longer than one byte.
  for (std::size_t piece : {transcript.size(), std::size_t{1}}) {
    SCOPED_TRACE(piece);
    const auto got = read_all(transcript, piece);
    // Equal sizes have to be certain before the loop indexes got by positions taken from want.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << describe(got[i]) << "\n  want " << describe(want[i]);
  }
}

// The first line is 12 bytes long, CRLF included, and is consumed without error. The bad x sits at
// 9 within its own line and at 21 in the stream, so an offset of 12 or more shows that bytes of
// earlier responses are counted.
TEST(ImapReader, ErrorOffsetPointsIntoTheStream) {
  ImapReader r;
  r.feed(std::string_view("* 1 EXISTS\r\n* SEARCH x\r\n"));
  EXPECT_TRUE(std::holds_alternative<ImapResponse>(r.next()));
  auto n = r.next();
  ASSERT_TRUE(std::holds_alternative<ParseError>(n));
  EXPECT_GE(std::get<ParseError>(n).offset, 12u);
}

// Writes a bar after each chunk, which makes the split points part of the expected text. A split
// follows a literal announcement, since the client has to wait there for the server's continuation
// before it sends the rest.
std::string joined(const WireCommand& c) {
  std::string out;
  for (const auto& s : c.chunks) out += s + "|";
  return out;
}

TEST(CommandBuilder, PicksAtomQuotedOrLiteral) {
  struct Case {
    std::string_view name, value, want;
  };
  // A value is written in the plainest form that can carry it. An atom can't be empty or hold a
  // space, quote or wildcard, so those values are quoted, with quote and backslash escaped. Bytes
  // above 0x7f go out as a literal whose size counts bytes and not characters: the eight letters
  // of the last name take 9 because the umlaut takes two.
  const Case cases[] = {
      {"atom", "INBOX", "a1 SELECT INBOX\r\n|"},
      {"space needs quotes", "Sent Items", "a1 SELECT \"Sent Items\"\r\n|"},
      {"quote and backslash escaped", "a\"b\\c", "a1 SELECT \"a\\\"b\\\\c\"\r\n|"},
      {"empty string quoted", "", "a1 SELECT \"\"\r\n|"},
      {"wildcards quoted", "a*b%", "a1 SELECT \"a*b%\"\r\n|"},
      {"bracket quoted", "x]", "a1 SELECT \"x]\"\r\n|"},
      {"8-bit goes literal", "Entw\xc3\xbc" "rfe", "a1 SELECT {9}\r\n|Entw\xc3\xbc" "rfe\r\n|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cmd = CommandBuilder("a1", "SELECT").astring(c.value).finish();
    ASSERT_TRUE(cmd);
    EXPECT_EQ(joined(*cmd), c.want);
  }
}

TEST(CommandBuilder, RefusesLineBreaksAndNulInAnyArgument) {
  // The value with a NUL needs its length spelled out, as a view made from a plain C string would
  // end at the NUL and hold just "a". The last value would start a second command if its line
  // break reached the wire.
  const std::string_view bad[] = {"a\rb", "a\nb", std::string_view("a\0b", 3), "pass\r\na2 DELETE INBOX"};
  for (auto v : bad) {
    SCOPED_TRACE(v);
    // The three ways to add an argument are held to the same rule. The builder calls chain without
    // a check in between, and the refusal comes out of finish.
    for (auto cmd : {CommandBuilder("a1", "LOGIN").astring("me").astring(v).finish(),
                     CommandBuilder("a1", "SELECT").string(v).finish(), CommandBuilder("a1", "UID").raw(v).finish()}) {
      ASSERT_FALSE(cmd);
      EXPECT_EQ(cmd.error().kind(), CoreError::Kind::Imap);
      EXPECT_TRUE(cmd.error().text().starts_with("validate: ")) << cmd.error().text();
      EXPECT_EQ(cmd.error().text().find("pass"), std::string::npos);  // never echoes the value
    }
  }
  // A message may hold line breaks because it travels as a literal: 10 bytes of subject line, 4
  // for two CRLFs and 6 for the body make 20. The extra CRLF after it ends the command and is not
  // counted. A NUL is still refused, as the last check shows.
  auto msg = CommandBuilder("a1", "APPEND").astring("INBOX").message("Subject: x\r\n\r\nbody\r\n").finish();
  ASSERT_TRUE(msg);
  EXPECT_EQ(joined(*msg), "a1 APPEND INBOX {20}\r\n|Subject: x\r\n\r\nbody\r\n\r\n|");
  EXPECT_FALSE(CommandBuilder("a1", "APPEND").message(std::string_view("a\0", 2)).finish());
}

TEST(UidRanges, WritesCompressedSets) {
  struct Case {
    std::vector<std::uint32_t> uids;
    std::string want;
  };
  // Input may be unsorted and hold duplicates: 9,3,4,5,3,12 becomes 3,4,5,9,12 and is written as
  // 3:5,9,12. The rows with 4294967295 guard the search for runs, where adding one to the largest
  // UID would wrap to 0. No UIDs give an empty text, which is not a valid IMAP set, so a caller
  // has to handle that before sending a command.
  const Case cases[] = {
      {{}, ""}, {{7}, "7"}, {{5, 5}, "5"}, {{1, 2, 3}, "1:3"}, {{4294967295u}, "4294967295"},
      {{9, 3, 4, 5, 3, 12}, "3:5,9,12"}, {{4294967294u, 4294967295u}, "4294967294:4294967295"},
  };
  for (const auto& c : cases) EXPECT_EQ(uid_ranges(c.uids), c.want);
}

// Values given to header and key_string end up inside one IMAP string, whereas constant takes
// search keys as they stand and so accepts a narrow form of text.
TEST(SearchCriteria, BuildsKeysWithStringsNeverSplicedRaw) {
  struct Case {
    std::string_view name;
    SearchCriteria criteria;
    std::string want;
  };
  // In the hostile value the CR and LF are dropped and the quotes escaped, so its parentheses stay
  // inside the string; CommandBuilder refuses such a value instead. OR takes exactly two keys, so
  // three alternatives nest to the right as OR a OR b c, and an alternative made of several keys
  // needs parentheses to count as one. The charset row holds a literal with its CRLF in the text:
  // é takes two bytes, hence {5}.
  const Case cases[] = {
      {"constant", SearchCriteria::constant("ALL"), "ALL"},
      {"uid range", SearchCriteria::uids_from(42), "UID 42:*"},
      {"header value quoted", SearchCriteria::header("Message-ID", "<a@b>"), "HEADER \"Message-ID\" \"<a@b>\""},
      {"hostile message id stays one string", SearchCriteria::header("In-Reply-To", "x\") ALL (\"\r\nDELETE"),
       "HEADER \"In-Reply-To\" \"x\\\") ALL (\\\"DELETE\""},
      {"or nesting", SearchCriteria::any_of({SearchCriteria::header("Message-ID", "1"), SearchCriteria::header("In-Reply-To", "1"),
                                             SearchCriteria::header("References", "1")}),
       "OR HEADER \"Message-ID\" \"1\" OR HEADER \"In-Reply-To\" \"1\" HEADER \"References\" \"1\""},
      {"multi-key alternative grouped",
       SearchCriteria::any_of({SearchCriteria::all_of({SearchCriteria::constant("UNSEEN"), SearchCriteria::key_string("FROM", "a")}),
                               SearchCriteria::constant("FLAGGED")}),
       "OR (UNSEEN FROM \"a\") FLAGGED"},
      {"charset in front", SearchCriteria::key_string("TEXT", "caf\xc3\xa9").with_utf8_charset(), "CHARSET UTF-8 TEXT {5}\r\ncaf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.criteria.error());
    EXPECT_EQ(c.criteria.text(), c.want);
  }
  // These show what constant turns down: quotes, parentheses, an empty text and a doubled space.
  // The refusal is kept in the criteria object, so code that uses one has to look at error()
  // before text().
  for (std::string_view bad : {"ALL\"", "UID 1 (x)", "TEXT \"x\"", "", "ALL  UNSEEN"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(SearchCriteria::constant(bad).error());
  }
}

// The plus and minus forms change the named flag and leave the message's other flags alone, where
// plain FLAGS would replace the whole set. SILENT asks the server not to send the new flags back.
TEST(FlagChange, TextsOfEveryChange) {
  EXPECT_EQ(flag_change_text(FlagChange::AddSeen), "+FLAGS.SILENT (\\Seen)");
  EXPECT_EQ(flag_change_text(FlagChange::RemoveSeen), "-FLAGS.SILENT (\\Seen)");
  EXPECT_EQ(flag_change_text(FlagChange::AddFlagged), "+FLAGS.SILENT (\\Flagged)");
  EXPECT_EQ(flag_change_text(FlagChange::RemoveFlagged), "-FLAGS.SILENT (\\Flagged)");
  EXPECT_EQ(flag_change_text(FlagChange::AddDeleted), "+FLAGS.SILENT (\\Deleted)");
  EXPECT_EQ(flag_change_text(FlagChange::AddAnswered), "+FLAGS.SILENT (\\Answered)");
}

TEST(ModifiedUtf7, DecodesLenientlyAndRoundTrips) {
  struct Case {
    std::string_view encoded, decoded;
  };
  // APw is base64 for the bytes 00 FC, the UTF-16 form of ü, and 2D3eAA holds the pair D83D DE00,
  // which is one emoji. Input that doesn't decode is copied unchanged instead of failing, so a
  // folder with an odd name can still be shown. Two wire names can therefore decode alike: A&B and
  // A&-B both give A&B, and encoding the result again need not return the server's own bytes.
  const Case decode_cases[] = {
      {"Entw&APw-rfe", "Entw\xc3\xbc" "rfe"},
      {"Bills &- Tax", "Bills & Tax"},
      {"A&B", "A&B"},
      {"&-", "&"},
      {"&ZeVnLIqe-", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
      {"&2D3eAA-", "\xf0\x9f\x98\x80"},  // a surrogate pair
      {"x&a!b-y", "x&a!b-y"},           // not modified base64: copied
      {"&2D0-", "&2D0-"},               // a lone high surrogate: copied
      {"plain", "plain"},
  };
  for (const auto& c : decode_cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(mutf7::decode(c.encoded), c.decoded);
  }
  // Encoding must yield printable ASCII and decode back to the same name. The round trip alone
  // would not notice an encoder that copied its input, which is why the bytes are checked as well.
  for (std::string_view name : {"Entw\xc3\xbc" "rfe", "Bills & Tax", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xf0\x9f\x98\x80 x", "a~b"}) {
    SCOPED_TRACE(name);
    auto enc = mutf7::encode(name);
    ASSERT_TRUE(enc);
    EXPECT_TRUE(std::all_of(enc->begin(), enc->end(), [](char c) { return c >= 0x20 && c < 0x7f; }));
    EXPECT_EQ(mutf7::decode(*enc), name);
  }
  EXPECT_EQ(*mutf7::encode("Entw\xc3\xbc" "rfe"), "Entw&APw-rfe");
  EXPECT_EQ(*mutf7::encode("A&B"), "A&-B");
  // Unlike decode, encode is strict: a name that is not valid UTF-8 gives no result, so a caller
  // has to check before using the value.
  EXPECT_FALSE(mutf7::encode("\xff"));
  EXPECT_FALSE(mutf7::encode("\xc0\xaf"));  // overlong
}

}  // namespace
}  // namespace velmio::imap
