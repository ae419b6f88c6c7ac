#pragma once
// Completing a zone promotion: once its data-quality gate holds approved
// evidence, the promoted asset is written for the target zone and the
// promotion names it.
#include "app/memory/catalog/rows.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/records/catalog_inputs.hpp"
#include "common/result.hpp"

namespace korvu {

//! Checks the request id and the gate, writes the promoted asset, records it
//! on the promotion and leaves a lineage event and a memory fact for the
//! request. Nothing is written before the gate passes; the caller holds the
//! knowledge-base slot for the whole call.
Result<PublishedAssetRow> finalize_promotion_to_prod(const KnowledgeBase& kb, const FinalizeZonePromotionInput& input);

}  // namespace korvu
