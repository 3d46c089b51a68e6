// Storing downloaded headers: new mail, a folder's first look and mail found later.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "store/store.h"
#include "store/threads.h"

namespace velmio::store {

// Each stores one folder's downloaded headers in one transaction of the writer and threads
// every message; a uid the folder already holds is left as it is. The batch is all or nothing:
// any database failure rolls it back (no row, no merge, no last-uid change) and is returned.
// New mail (old_mail 0; inbox mail held 120 s for the rules), raising the folder's last uid to
// the batch's largest; returns the uids stored by this call, in batch order.
[[nodiscard]] Result<std::vector<std::uint32_t>> insert_new_mail(const Store& store, std::int64_t account_id,
                                                                 std::int64_t folder_id,
                                                                 std::span<const IncomingMessage> messages);
// The first look at a folder (old_mail 2), raising the last uid; returns the number stored.
[[nodiscard]] Result<std::size_t> insert_first_look(const Store& store, std::int64_t account_id, std::int64_t folder_id,
                                                    std::span<const IncomingMessage> messages);
// Mail found later (old_mail 1: back-fill, server search); the last uid is not touched.
[[nodiscard]] Result<std::size_t> insert_found_messages(const Store& store, std::int64_t account_id,
                                                        std::int64_t folder_id,
                                                        std::span<const IncomingMessage> messages);

}  // namespace velmio::store
