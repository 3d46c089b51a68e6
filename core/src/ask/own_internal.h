// The user's own addresses as the Ask finders compare senders and attendees with them.
#pragma once

#include <string>
#include <unordered_set>

#include "base/error.h"
#include "base/text.h"
#include "store/accounts.h"

namespace velmio::ask {

// Every account's address and aliases, lower-cased; the store's error as it comes.
inline Result<std::unordered_set<std::string>> own_address_set(const Store& store) {
  auto own = store::own_addresses(store);
  if (!own) return fail(own.error());
  std::unordered_set<std::string> out;
  for (const std::string& a : *own) out.insert(text::lower(a));
  return out;
}

}  // namespace velmio::ask
