#pragma once
// A pipeline spec on its way into the store, shared by the spec upsert and the
// one-shot run's draft save: scheduled and normalised, its identifiers checked,
// measured, and its column lineage refreshed once the row is written.
#include <optional>
#include <string>
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

struct CheckedPipelineSpec {
    Json spec;         //!< normalised
    std::string text;  //!< its compact text, within the payload limit
    //! The spec's non-empty `default_connection_id`; none otherwise.
    std::optional<std::string> default_connection_id;
};

//! The scheduling check's error, "pipeline spec validation failed: {issues}"
//! (each "code: message", joined by "; "), or the payload guard's.
Result<CheckedPipelineSpec> check_pipeline_spec(std::string_view spec_json);

//! Refreshes the lineage drawn from the spec; a failure is the line
//! "[lineage] refresh for {id} failed: {error}" on standard error and no more:
//! the stored spec stands either way.
void refresh_spec_lineage(const KnowledgeBase& kb, std::string_view pipeline_id, const Json& spec);

}  // namespace korvu
