#pragma once
// The chain of stage lineage events a local or dry run leaves: start, ingest
// (with a target dataset), transform, publish; ids "{run id}_ln0" to "_ln3".
#include <cstdint>
#include <string>
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

struct RunTrail {
    std::string run_id;
    std::string target_dataset_id;
    std::uint64_t step_count = 0;
};

//! The start event (`start_stage`, `start_payload`), the ingest event when
//! there is a target dataset, then the transform event.
Result<void> record_trail_start(const KnowledgeBase& kb, const RunTrail& trail, std::string_view start_stage,
                                const Json& start_payload);
//! The publish event, carrying the spec's `target_layer` ("curated" without one).
Result<void> record_trail_publish(const KnowledgeBase& kb, const RunTrail& trail, const Json& spec);

}  // namespace korvu
