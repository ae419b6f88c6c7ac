#pragma once
// Personal-data tags of columns, one per (profile, table, column): written
// from a name scan, listed and removed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/documents/rows.hpp"
#include "app/memory/knowledge_base.hpp"
#include "common/result.hpp"

namespace korvu {

//! The tags of one profile by table, then column; without a profile, every
//! tag by profile, table, then column.
Result<std::vector<PiiColumnTag>> list_pii_tags(const KnowledgeBase& kb, const std::optional<std::string>& profile_key);

//! Stores each tag's class, signals and confidence under `profile_key`, one
//! statement per tag: a column tagged before keeps its tag id and creation
//! time. A failure stops there; the tags stored before it stay. Answers the
//! stored rows in the order given.
Result<std::vector<PiiColumnTag>> save_pii_scan(const KnowledgeBase& kb, std::string_view profile_key,
                                                const std::vector<PiiColumnTag>& tags);

//! Removes the tag of the column, if any (exact, case-sensitive match).
Result<void> delete_pii_tag(const KnowledgeBase& kb, std::string_view profile_key, std::string_view table_name,
                            std::string_view column_name);

}  // namespace korvu
