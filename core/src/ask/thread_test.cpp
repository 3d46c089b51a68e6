// The thread test of the Ask finders; see thread_test.h.
#include "ask/thread_test.h"

#include "assist/material.h"
#include "store/accounts.h"
#include "store/folders.h"

namespace velmio::ask {

bool ThreadTest::passes(const ThreadSummary& row) const {
  // The folder set spans all accounts, so the scope needs its own account comparison here.
  return row.risk == 0 && readable_folders.contains(row.folder_id) && (!scope || row.account_id == *scope);
}

Result<ThreadTest> thread_test(const Store& store, std::optional<std::int64_t> scope) {
  auto accounts = store::list_accounts(store);
  if (!accounts) return fail(accounts.error());
  ThreadTest test;
  test.scope = scope;
  for (const Account& account : *accounts) {
    auto folders = store::list_folders(store, account.id);
    // One failed listing abandons the whole test, since a partial set would make rows of the
    // unlisted folders fail as if the AI were barred from them.
    if (!folders) return fail(folders.error());
    for (const Folder& folder : *folders) {
      if (assist::ai_may_read(account, folder.role, folder.path)) test.readable_folders.insert(folder.id);
    }
  }
  return test;
}

}  // namespace velmio::ask
