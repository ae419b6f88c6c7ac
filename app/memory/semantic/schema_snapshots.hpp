#pragma once
// The schemas recorded per connection profile, the five newest kept.
#include <optional>
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/semantic/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! Stores the snapshot (its `created_at` from the column default) and trims
//! the profile to its five newest in the same transaction. Newest means by
//! creation time, then by insertion, so the new snapshot is never trimmed.
Result<void> record_schema_snapshot(const KnowledgeBase& kb, const SchemaSnapshotRow& snapshot);

//! The profile's newest snapshot in the same order as the trim.
Result<std::optional<SchemaSnapshotRow>> newest_schema_snapshot(const KnowledgeBase& kb, std::string_view profile_key);

}  // namespace korvu
