#pragma once
// Stored logical views that a query names are put in front of it as common
// table expressions.
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/analytics/rows.hpp"

namespace korvu {

//! At most this many views are read for one query.
inline constexpr std::int64_t kLogicalViewReadLimit = 100;

//! `views` in the order read (newest first). A view is used when its name
//! occurs in the SQL as a whole word, in any letter case; the text is not
//! parsed, so a name inside a literal or a comment counts too.
std::string expand_logical_views(std::string_view sql, const std::vector<LogicalViewRow>& views);

}  // namespace korvu
