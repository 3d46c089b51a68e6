// The row readers, column lists and connection forms of store/team.h that only
// the store's own files use.
#pragma once

#include "base/error.h"
#include "store/db.h"
#include "store/store.h"
#include "store/team.h"

namespace velmio::store {

TeamInfo team_info_row(db::Row& r);  // (team_id, name, me, role) by position

}  // namespace velmio::store
