// The handlers of the recurring-payment commands; see commands.h.
#include "payments/commands.h"

#include "services/services.h"
#include "store/subscriptions.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<SubscriptionAdd>, 5>& record_fields(SubscriptionAdd*) {
  static const std::array f{
      field<&SubscriptionAdd::name>("name", P::Required),
      field<&SubscriptionAdd::amount>("amount", P::Required),
      field<&SubscriptionAdd::currency>("currency", P::Required),
      field<&SubscriptionAdd::period>("period", P::Required),
      field<&SubscriptionAdd::next>("next", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<SubscriptionEdit>, 2>& record_fields(SubscriptionEdit*) {
  static const std::array f{
      field<&SubscriptionEdit::key>("key", P::Required),
      field<&SubscriptionEdit::edit>("edit", P::Required),
  };
  return f;
}

const std::array<rd::Field<SubscriptionKey>, 1>& record_fields(SubscriptionKey*) {
  static const std::array f{field<&SubscriptionKey::key>("key", P::Required)};
  return f;
}

}  // namespace velmio

namespace velmio::payments::cmd {

Result<subscriptions::Subscriptions> subscriptions(const Services& s) {
  return store::subscriptions(s.store, s.unix_now());
}

Result<subscriptions::Subscriptions> subscription_add(const Services& s, SubscriptionAdd a) {
  auto added = store::add_subscription(s.store, a.name, a.amount, a.currency, a.period, a.next);
  if (!added) return fail(added.error());
  return subscriptions(s);
}

Result<subscriptions::Subscriptions> subscription_edit(const Services& s, SubscriptionEdit a) {
  if (auto done = store::edit_subscription(s.store, a.key, a.edit); !done) return fail(done.error());
  return subscriptions(s);
}

Result<subscriptions::Subscriptions> subscription_remove(const Services& s, SubscriptionKey a) {
  if (auto done = store::remove_subscription(s.store, a.key); !done) return fail(done.error());
  return subscriptions(s);
}

}  // namespace velmio::payments::cmd
