#pragma once
// Pipeline DAG specs drafted from a goal, or refined by an instruction,
// grounded in what the workspace holds and checked against the pipeline contract.
// The spec is returned, never run or stored.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/llm/pipeline_grounding.hpp"
#include "app/llm/schema_repair.hpp"
#include "app/records/draft_forms.hpp"

namespace korvu::llm {

//! What the schema evidence builder is asked.
struct SchemaEvidenceRequest {
    std::string query;
    std::optional<std::string> schema_json;
    std::vector<PipelineDraftDatasetRef> datasets;
    std::set<std::string> pinned_tables;
};

//! One scored node of the evidence: "table" and "dataset" nodes are the ones
//! a draft reads.
struct SchemaEvidenceNode {
    std::string kind;
    std::string name;
    std::string dataset_id;  //!< datasets only
};

//! The evidence builder's result as a draft uses it, and the whole record as
//! it is stored in the snapshot.
struct SchemaEvidence {
    std::vector<SchemaEvidenceNode> nodes;
    std::string pruned_schema_json;
    Json pack;
};

using SchemaEvidenceBuilder = std::function<SchemaEvidence(const SchemaEvidenceRequest&)>;

//! The stand-in builder: every table and dataset is kept, the schema as given.
SchemaEvidence keep_all_schema_evidence(const SchemaEvidenceRequest& request);

std::string pipeline_drafter_system_prompt(std::string_view dialect_note);
std::string pipeline_refine_system_prompt(std::string_view dialect_note);
extern const std::string_view kPipelinePlannerPrompt;

//! Strips a ```json (or ```) opening fence and trailing fences, then white space.
std::string_view strip_code_fences(std::string_view answer);

Result<DraftResult> draft_pipeline(LlmState& state, std::string_view goal, std::optional<PipelineDraftContext> context,
                                   const std::shared_ptr<KnowledgeBase>& kb, const SchemaEvidenceBuilder& evidence);
Result<DraftResult> refine_pipeline(LlmState& state, std::string_view instruction, std::string_view spec_json,
                                    std::optional<PipelineDraftContext> context, const std::shared_ptr<KnowledgeBase>& kb);

}  // namespace korvu::llm
