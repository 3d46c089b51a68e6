// The store's side of spam, trust and sender control: verdicts, word counts and held mail.
#include "store.h"

namespace velmio {

Result<void> Store::clear_all_screened() const {
  auto conn = db();
  auto done = conn->execute("UPDATE messages SET screened = 0 WHERE screened = 1");
  if (!done) return fail(done.error());
  return {};
}

Result<void> Store::first_look_is_news() const {
  auto conn = db();
  auto done = conn->execute("UPDATE messages SET old_mail = 0 WHERE old_mail = 2");
  if (!done) return fail(done.error());
  return {};
}

}  // namespace velmio
