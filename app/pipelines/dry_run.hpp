#pragma once
// The dry run of a stored pipeline: the pre-checks under the workspace's
// policy, a terminal "dry_run_ok" run with its log and trail, and a
// parse-only pass over the stored DQ rules. No node runs.
#include <optional>
#include <string>

#include "app/memory/knowledge_base.hpp"
#include "app/records/bundle_forms.hpp"
#include "app/records/query_answers.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

struct DryRunInputs {
    std::string run_id;
    Json spec;  //!< normalised
    std::string pipeline_id;
    std::string pipeline_name;
    std::uint64_t step_count = 0;
    DagValidationReport dag;
    Json schedule;
    std::string target_dataset_id;
    bool quarantine_enabled = false;
    std::optional<std::string> quarantine_partition;
};

//! The caller holds the pipeline's run lease throughout.
Result<PipelineStubRunResult> execute_pipeline_dry_run(const KnowledgeBase& kb, const DryRunInputs& in);

}  // namespace korvu
