// The recurring-payment commands: the list worked out from mail with the user's layer over it, and
// the three changes of that layer. Every command answers the whole list worked out again; a change
// that was saved stays saved when working out the list afterwards fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/read.h"
#include "subscriptions/layer.h"

namespace velmio {

struct Services;

struct SubscriptionAdd {
  std::string name;
  double amount = 0;
  std::string currency;
  subscriptions::Period period = subscriptions::Period::Month;
  std::optional<std::int64_t> next;
};

struct SubscriptionEdit {
  std::string key;
  subscriptions::Change edit;
};

struct SubscriptionKey {
  std::string key;
};

const std::array<rd::Field<SubscriptionAdd>, 5>& record_fields(SubscriptionAdd*);
const std::array<rd::Field<SubscriptionEdit>, 2>& record_fields(SubscriptionEdit*);
const std::array<rd::Field<SubscriptionKey>, 1>& record_fields(SubscriptionKey*);
inline std::string_view record_name(SubscriptionAdd*) { return "SubscriptionAdd"; }
inline std::string_view record_name(SubscriptionEdit*) { return "SubscriptionEdit"; }
inline std::string_view record_name(SubscriptionKey*) { return "SubscriptionKey"; }

namespace payments::cmd {

// The payments as of the services' clock (Unix seconds, UTC).
Result<subscriptions::Subscriptions> subscriptions(const Services& s);
Result<subscriptions::Subscriptions> subscription_add(const Services& s, SubscriptionAdd a);
Result<subscriptions::Subscriptions> subscription_edit(const Services& s, SubscriptionEdit a);
Result<subscriptions::Subscriptions> subscription_remove(const Services& s, SubscriptionKey a);

}  // namespace payments::cmd
}  // namespace velmio
