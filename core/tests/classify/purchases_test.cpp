// Purchase mail: the whole-word phrase test and the purchase decision.
#include "classify/purchases.h"

#include <gtest/gtest.h>

namespace velmio {
namespace {

TEST(HasPhrase, WholeWordsOnly) {
  struct Case {
    const char* text;
    const char* phrase;
    bool want;
  };
  const Case cases[] = {
      {"bill", "bill", true},
      {"the bill.", "bill", true},
      {"billing", "bill", false},
      {"2bill", "bill", false},
      {"\u00e9bill", "bill", false},     // any Unicode letter joins the word
      {"bill\u00b2", "bill", false},     // and any number
      {"\u6771bill", "bill", false},
      {"bills and bill", "bill", true},  // a later occurrence may pass
      {"20% off", "% off", true},        // no letter before the phrase's start: no check there
      {"20% offer", "% off", false},
      {"win big", "win ", true},
      {"twin big", "win ", false},
      {"xa-a-a", "a-a", false},          // after a rejected hit the search goes on from its end
      {"", "bill", false},
      {"\xc3" "bill", "bill", true},  // a broken character is no letter
  };
  for (const Case& c : cases) EXPECT_EQ(purchases::has_phrase(c.text, c.phrase), c.want) << c.text << " / " << c.phrase;
}

TEST(IsPurchase, SubjectAndSenderTable) {
  struct Case {
    const char* subject;
    const char* sender;
    bool want;
  };
  const Case cases[] = {
      {"Your receipt - 20% off your next visit", "shop@example.com", true},  // strong words win
      {"20% off everything", "billing@example.com", false},
      {"Invoice 2931", "ann@example.com", true},
      {"Hello", "billing@example.com", true},
      {"Hello", "Billing+EU@example.com", true},
      {"Hello", "RECEIPTS@example.com", true},
      {"Hello", "billing", true},                       // no @: the whole address is the local part
      {"Hello", "billingteam@example.com", false},
      {"Hello", "ann@example.com", false},
      {"Lunch with Bill", "ann@example.com", false},    // the name Bill is not a bill
      {"Your bill", "ann@example.com", true},
      {"YOUR BILL IS READY", "ann@example.com", true},
      {"Buy 1 get 1 free", "orders@example.com", false},
      {"New sales figures", "billing@example.com", true},  // "sale" is not inside "sales"
      {"Your receipts archive", "ann@example.com", false},
      {"Your order has shipped", "ann@example.com", true},
      {"Order confirmation and 30% off", "ann@example.com", false},
      {"Limited time deal on your order", "ann@example.com", true},
      {"Payment received", "ann@example.com", true},
      {"Win a cruise with your booking", "ann@example.com", false},
      {"Your amazon.com order of socks", "ann@example.com", true},
      {"", "", false},
      {"Your receipt \xff\xc3", "\xfe@example.com", true},  // ill-formed bytes change nothing else
  };
  for (const Case& c : cases) EXPECT_EQ(purchases::is_purchase(c.subject, c.sender), c.want) << c.subject << " from " << c.sender;
}

}  // namespace
}  // namespace velmio
