#pragma once
// The schema evidence builder as SQL generation and pipeline drafts ask for
// it: each keeps its own small request and answer, so neither depends on the
// graph index; this is the one place that translates.
#include "app/llm/pipeline_drafts.hpp"
#include "app/llm/sql_generation.hpp"

namespace korvu {

//! The scored pack for a question to SQL; nodes and edges in the pack's
//! stored form.
llm::EvidencePack sql_schema_evidence(const llm::EvidenceRequest& request);

//! The scored pack for a pipeline draft: its tables and catalog datasets as
//! the drafter lists them, and the pack as it is stored.
llm::SchemaEvidence draft_schema_evidence(const llm::SchemaEvidenceRequest& request);

}  // namespace korvu
