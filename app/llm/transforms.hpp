#pragma once
// Transform proposals: the model's pipeline nodes that bridge catalog source
// datasets to a target dataset, grounded in their catalog entries and
// semantic contracts. Nothing is stored or run.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/llm_forms.hpp"
#include "app/records/record.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {
struct LlmState;
class KnowledgeBase;
}  // namespace korvu

namespace korvu::llm {

//! One proposal as the page receives it: the node exactly as the model wrote
//! it, the reason, and "high", "med" or "low".
using TransformProposal = ProposedTransform;

struct ProposeTransformsRequest {
    std::vector<std::string> source_dataset_ids;
    std::string target_dataset_id;
    std::optional<std::string> user_hint;
    std::optional<std::string> run_target_kind;
};

//! "Spark SQL", "BigQuery Standard SQL", or the ANSI label of the embedded engine.
std::string transform_dialect_label(std::string_view run_target_kind);
std::string transform_system_prompt(std::string_view dialect_label);
//! What the catalog and the newest semantic contract say of one dataset.
Result<std::string> semantic_contract_context(const KnowledgeBase& kb, std::string_view dataset_id);
//! The proposals that survive the shape check, or "LLM did not return JSON: ...".
Result<std::vector<TransformProposal>> read_transform_proposals(std::string_view answer);

Result<std::vector<TransformProposal>> propose_transforms(const ProposeTransformsRequest& request,
                                                          const std::shared_ptr<KnowledgeBase>& kb, LlmState& state);

}  // namespace korvu::llm
