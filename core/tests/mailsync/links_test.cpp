// The one-time repair of stored link warnings, on an in-memory store with verdict rows written
// directly: which warnings go, what the verdict becomes, copies of one mail, the settings row that
// makes it run once, and a store failure part way through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailsync/links.h"
#include "model/derived.h"
#include "store/spam.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using spam::Reason;
using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::get_setting;
using testing::MessageRow;
using testing::ok;
using testing::sql;
using testing::sql_value;

constexpr const char* kFineLink = R"(<a href="https://www.icloud.com/x">apple.com</a>)";
constexpr const char* kBadLink = R"(<a href="http://evil.test/">paypal.com</a>)";
const Reason kLinkWarning{"A link shows apple.com, but really goes to icloud.com.", true};
const Reason kWording{"It uses wording common in spam.", false};
const Reason kClaim{"It says it's from PayPal, but it was sent from shop.test.", true};

class LinkRepair : public testing::StoreTest {
 protected:
  void SetUp() override {
    const auto account = add_account(store);
    inbox = add_folder(store, account, "INBOX", "inbox");
    archive = add_folder(store, account, "Archive", "archive");
  }
  // A stored message with the Message-ID `rfc` (its key) and, unless empty, an HTML body.
  void put(std::int64_t folder, const std::string& rfc, const std::string& html, const std::string& auth = "none") {
    MessageRow row;
    row.folder_id = folder;
    row.uid = ++uid;
    row.rfc_id = rfc;
    row.from_addr = "news@shop.test";
    row.auth = auth;
    const auto id = add_message(store, row);
    if (!html.empty())
      sql(store, "INSERT INTO bodies (message_id, html, attachments_json) VALUES (?1, ?2, '[]')", id, html);
  }
  std::string key_of(const std::string& rfc) {
    return sql_value<std::string>(store, "SELECT message_key FROM messages WHERE rfc_id = ?1 LIMIT 1", rfc);
  }
  void verdict(const std::string& rfc, std::int64_t score, const std::vector<Reason>& reasons) {
    ASSERT_TRUE(store::save_verdict(store, key_of(rfc), score, 1, reasons));
  }
  struct Stored {
    std::int64_t score;
    std::int64_t risk;
    std::string reasons;
    bool operator==(const Stored&) const = default;
  };
  Stored stored(const std::string& rfc) {
    const auto key = key_of(rfc);
    return {sql_value<std::int64_t>(store, "SELECT score FROM verdicts WHERE message_key = ?1", key),
            sql_value<std::int64_t>(store, "SELECT risk FROM verdicts WHERE message_key = ?1", key),
            sql_value<std::string>(store, "SELECT reasons_json FROM verdicts WHERE message_key = ?1", key)};
  }
  static std::string json(const std::vector<Reason>& reasons) {
    std::string out = "[";
    for (const Reason& r : reasons) {
      if (out.size() > 1) out += ",";
      out += R"({"text":")" + r.text + R"(","scam":)" + (r.scam ? "true" : "false") + "}";
    }
    return out + "]";
  }

  std::int64_t inbox = 0;
  std::int64_t archive = 0;
  std::uint32_t uid = 0;
};

TEST_F(LinkRepair, DropsWarningsThatNoLongerHoldOnce) {
  put(inbox, "<only@x>", kFineLink);
  verdict("<only@x>", 60, {kLinkWarning, kWording});
  put(inbox, "<other-scam@x>", kFineLink);
  verdict("<other-scam@x>", 95, {kClaim, kLinkWarning});
  put(inbox, "<low@x>", kFineLink);
  verdict("<low@x>", 30, {kLinkWarning});
  put(inbox, "<unreadable@x>", kFineLink);
  verdict("<unreadable@x>", 70, {kLinkWarning});
  sql(store, "UPDATE verdicts SET reasons_json = 'A link shows {' WHERE message_key = ?1", key_of("<unreadable@x>"));
  // Copies of one mail: fine in one folder, still misleading in the other.
  put(inbox, "<copies@x>", kFineLink);
  put(archive, "<copies@x>", kBadLink);
  verdict("<copies@x>", 60, {kLinkWarning});
  put(inbox, "<still@x>", kBadLink);
  verdict("<still@x>", 60, {kLinkWarning});
  put(inbox, "<no-body@x>", "");
  verdict("<no-body@x>", 60, {kLinkWarning});

  ASSERT_TRUE(mailsync::recheck_link_warnings(store));
  EXPECT_EQ(stored("<only@x>"), (Stored{10, 0, json({kWording})}));
  EXPECT_EQ(stored("<other-scam@x>"), (Stored{45, 1, json({kClaim})}));
  EXPECT_EQ(stored("<low@x>"), (Stored{0, 0, "[]"}));
  EXPECT_EQ(stored("<unreadable@x>"), (Stored{20, 0, "[]"}));
  EXPECT_EQ(stored("<copies@x>"), (Stored{60, 1, json({kLinkWarning})}));
  EXPECT_EQ(stored("<still@x>"), (Stored{60, 1, json({kLinkWarning})}));
  EXPECT_EQ(stored("<no-body@x>"), (Stored{60, 1, json({kLinkWarning})}));
  EXPECT_EQ(get_setting(store, "link_warnings_rechecked_1"), "1");

  // Done once per store: a stale warning stored later stays.
  put(inbox, "<later@x>", kFineLink);
  verdict("<later@x>", 60, {kLinkWarning});
  ASSERT_TRUE(mailsync::recheck_link_warnings(store));
  EXPECT_EQ(stored("<later@x>"), (Stored{60, 1, json({kLinkWarning})}));
}

// A save that fails ends the repair without the settings row; the next run does the rest, and the
// verdicts saved before the failure are not lowered again.
TEST_F(LinkRepair, AFailedSaveLeavesTheRowUnwrittenAndTheNextRunFinishes) {
  put(inbox, "<a@x>", kFineLink);
  verdict("<a@x>", 60, {kLinkWarning});
  put(inbox, "<b@x>", kFineLink);
  verdict("<b@x>", 60, {kLinkWarning});
  const auto first = std::min(key_of("<a@x>"), key_of("<b@x>"));
  const auto second = std::max(key_of("<a@x>"), key_of("<b@x>"));
  const auto rfc_first = first == key_of("<a@x>") ? "<a@x>" : "<b@x>";
  const auto rfc_second = first == key_of("<a@x>") ? "<b@x>" : "<a@x>";
  sql(store, "CREATE TRIGGER refuse BEFORE UPDATE ON verdicts WHEN new.message_key = '" + second +
                 "' BEGIN SELECT RAISE(ABORT, 'refused'); END");

  EXPECT_FALSE(mailsync::recheck_link_warnings(store));
  EXPECT_EQ(get_setting(store, "link_warnings_rechecked_1"), std::nullopt);
  EXPECT_EQ(stored(rfc_first), (Stored{10, 0, "[]"}));
  EXPECT_EQ(stored(rfc_second), (Stored{60, 1, json({kLinkWarning})}));

  sql(store, "DROP TRIGGER refuse");
  ASSERT_TRUE(mailsync::recheck_link_warnings(store));
  EXPECT_EQ(stored(rfc_first), (Stored{10, 0, "[]"}));
  EXPECT_EQ(stored(rfc_second), (Stored{10, 0, "[]"}));
  EXPECT_EQ(get_setting(store, "link_warnings_rechecked_1"), "1");
}

}  // namespace
}  // namespace velmio
