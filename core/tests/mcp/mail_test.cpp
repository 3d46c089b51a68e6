// The reading tools that reach the mail server, on a throw-away Dovecot: read_attachment over
// a real message (each kind of content item, the 5,000,000-byte edge, an attachment no longer
// there) and read_conversation failing as a whole when a body can't be downloaded.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "actions/actions_desk.h"
#include "base/base64.h"
#include "mcp/calls.h"
#include "mcp/tool_calls.h"
#include "support/dovecot_suite.h"

namespace velmio {
namespace {

using Json = nlohmann::json;
using testing::ActionsDesk;
using testing::put_setting;
using testing::sql;

// Runs the agent's tools against a live mail server, from a message's raw bytes to the JSON an AI
// app receives. A test delivers its messages to the box's INBOX, syncs so that the local store
// knows them, looks up the stored id or thread, and only then calls a tool; before the sync there
// is no id to look up. Attachments are addressed by their position in the list of parts, counted
// from 0, and the text part in front of them takes no number.
struct Part {
  std::string mime;
  std::string name;
  std::string bytes;
};

// A message with a short text and the parts as attachments, each in base64.
std::string with_attachments(std::string_view id, const std::vector<Part>& parts) {
  std::string text = "From: Sender <sender@example.test>\r\nTo: me@example.test\r\nSubject: Files\r\nMessage-ID: <" +
                     std::string(id) + ">\r\nDate: " + testing::rfc_date(sync::now() - 600) +
                     "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n"
                     "--b0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe files.\r\n";
  for (const Part& p : parts) {
    // The name goes into both quoted parameters unescaped, so it mustn't contain a double quote or
    // a line break.
    text += "--b0\r\nContent-Type: " + p.mime + "; name=\"" + p.name + "\"\r\nContent-Disposition: attachment; filename=\"" +
            p.name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const std::string coded = base64::encode(p.bytes);
    // MIME allows at most 76 characters on a base64 line. As 76 is a multiple of 4, each full line
    // holds whole groups, 57 bytes of content.
    for (std::size_t i = 0; i < coded.size(); i += 76) text += coded.substr(i, 76) + "\r\n";
  }
  return text + "--b0--\r\n";
}

class ToolsOnDovecot : public testing::DovecotSuite<ToolsOnDovecot> {
 public:
  static constexpr int kUsers = 4;

 protected:
  void SetUp() override {
    desk = std::make_unique<ActionsDesk>(*server_);
    Engine& e = desk->engine();
    // The last member is the lock check, which passes here every time, so locking plays no part in
    // these tests.
    agent = std::make_unique<mcp::Agent>(mcp::Agent{e.services(), e.mcp_sends(), [] { return Result<void>{}; }});
    // With either switch off, read_attachment would be refused before it looked at its arguments.
    for (const char* key : {"mcp_on", "mcp_attachments"}) put_setting(desk->store(), key, "on");
    auto [user, password] = next_user();
    box = desk->add(user, password);
  }
  Json call(std::string_view tool, const Json& args) { return testing::ToolCalls{*agent}.call(tool, args); }
  Json attachment(std::int64_t message, std::uint32_t part) {
    return call("read_attachment", Json{{"message_id", message}, {"part", part}});
  }

  // The agent is built from what this desk's engine hands out. Members are destroyed in reverse
  // order, so declaring the agent after the desk makes it go first.
  std::unique_ptr<ActionsDesk> desk;
  std::unique_ptr<mcp::Agent> agent;
  ActionsDesk::Box box;
};

TEST_F(ToolsOnDovecot, EachKindOfAttachmentAsItsContentItem) {
  const std::string png = "\x89PNG\r\n\x1a\n-picture-";
  const std::vector<Part> parts = {
      {"text/csv", "rows.csv", "a,b\n1,2\n"},
      {"application/json", "data.json", R"({"a":1})"},
      {"application/xml", "data.xml", "<a>ü</a>"},
      {"application/json", "broken.json", "{\"a\":\"\xff\"}"},
      {"image/svg+xml", "drawing.svg", "<svg/>"},
      {"image/jpg", "photo.jpg", "not quite jpeg"},
      {"image/webp", "photo.webp", "RIFF-webp"},
      {"image/png", "photo.png", png},
      {"application/pdf", "paper.pdf", "%PDF-1.4 tiny"},
      {"IMAGE/PNG", "upper.png", png},
  };
  desk->deliver(box, "INBOX", with_attachments("files@x", parts));
  desk->sync(box);
  const std::int64_t message = desk->message(box, "INBOX", "files@x");
  const auto text = [](const std::string& s) { return Json{{"text", s}, {"type", "text"}}; };
  const auto resource = [&](std::uint32_t part, const Part& p) {
    return Json{{"resource",
                 {{"blob", base64::encode(p.bytes)},
                  {"mimeType", p.mime},
                  {"uri", "attachment:" + std::to_string(message) + "/" + std::to_string(part)}}},
                {"type", "resource"}};
  };
  const auto image = [](const Part& p) {
    return Json{{"data", base64::encode(p.bytes)}, {"mimeType", p.mime}, {"type", "image"}};
  };
  // Text needs both a textual type and valid UTF-8, so broken.json with its 0xFF byte comes back
  // as a resource. Images need the exact type: image/jpg, SVG and the upper-case IMAGE/PNG all
  // become resources that keep their type as written.
  const Json expected[] = {text(parts[0].bytes), text(parts[1].bytes), text(parts[2].bytes), resource(3, parts[3]),
                           resource(4, parts[4]), resource(5, parts[5]), image(parts[6]),      image(parts[7]),
                           resource(8, parts[8]),     resource(9, parts[9])};
  // The index is both the part asked for and the number in the resource's uri, so `expected` must
  // keep the order of `parts`. A label with the file name comes before the content each time.
  for (std::uint32_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(parts[i].name);
    EXPECT_EQ(attachment(message, i),
              (Json{{"content", Json::array({text("Attachment: " + parts[i].name), expected[i]})}}));
  }
  // The ten parts are numbered 0 to 9, so 10 is the first that doesn't exist.
  EXPECT_EQ(attachment(message, 10), Json::parse(R"({"content":[{"text":"Not found: That attachment is no longer )"
                                                R"(there.","type":"text"}],"isError":true})"));
}

TEST_F(ToolsOnDovecot, FiveMillionBytesOpenAndOneMoreDoesNot) {
  desk->deliver(box, "INBOX", with_attachments("edge@x", {{"application/octet-stream", "edge.bin", std::string(5'000'000, 'e')}}));
  // The limit counts decoded bytes. Both files take 1,666,667 base64 groups, or 6,666,668
  // characters, and differ only in padding, so the encoded length alone couldn't tell them apart.
  desk->deliver(box, "INBOX", with_attachments("over@x", {{"application/octet-stream", "over.bin", std::string(5'000'001, 'o')}}));
  desk->sync(box);
  const Json opened = attachment(desk->message(box, "INBOX", "edge@x"), 0);
  // The reply is over 6 MB, so only its start goes into the failure message.
  ASSERT_FALSE(opened.contains("isError")) << opened.dump().substr(0, 300);
  EXPECT_EQ(opened["content"][1]["resource"]["blob"].get<std::string>().size(), 6'666'668u);
  EXPECT_EQ(attachment(desk->message(box, "INBOX", "over@x"), 0)["content"][0]["text"],
            "That attachment is too big to open here.");
}

TEST_F(ToolsOnDovecot, AConversationWhoseBodyCantBeDownloadedFailsWhole) {
  desk->deliver(box, "INBOX", testing::letter("first@x", "Plans", 90));
  desk->deliver(box, "INBOX", testing::letter("second@x", "Re: Plans", 30, "first@x"));
  desk->sync(box);
  const std::string thread = desk->thread(box, "first@x");
  const Json args = {{"account_id", box.id}, {"thread_id", thread}};
  // Every body fetched on the way, then stored.
  const Json read = call("read_conversation", args);
  ASSERT_FALSE(read.contains("isError")) << read.dump();
  // The tool's result is JSON inside a text item, so it has to be parsed a second time to count
  // the messages.
  EXPECT_EQ(Json::parse(read["content"][0]["text"].get<std::string>()).size(), 2u);

  // Only the second body is removed. The first is still stored, so a reply with just that message
  // would be possible, and the checks below rule it out.
  sql(desk->store(), "DELETE FROM bodies WHERE message_id = ?1", desk->message(box, "INBOX", "second@x"));
  desk->break_login(box);
  const Json failed = call("read_conversation", args);
  // These are EXPECTs, so a failed check doesn't end the test before the login is healed. The
  // wording of the error is left open; it only has to be there.
  EXPECT_EQ(failed["isError"], true);
  EXPECT_EQ(failed["content"].size(), 1u);
  EXPECT_FALSE(failed["content"][0]["text"].get<std::string>().empty());
  desk->heal(box);
}

}  // namespace
}  // namespace velmio
