#pragma once
// Evidence-pack snapshots: what a SQL generation or pipeline draft was given,
// kept so that the evidence views can show it later.
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "app/util/json.hpp"
#include "app/util/result.hpp"

namespace korvu {

//! Stores one pack (its JSON form, whose `query` member becomes the row's
//! `query`). A row with the same `snapshot_id` is replaced whole, with a fresh
//! `created_at`. The pack is stored as it is, without the payload size guard.
Result<void> insert_evidence_pack_snapshot(const KnowledgeBase& kb, std::string_view snapshot_id,
                                           std::string_view call_id, std::string_view surface, const Json& pack);

}  // namespace korvu
