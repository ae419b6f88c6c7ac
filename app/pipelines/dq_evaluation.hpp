#pragma once
// The data-quality evaluation of one pipeline run: the stored rules run as
// bounded read-only queries over the run's first SQL node, one report row per
// rule.
#include <memory>
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "common/result.hpp"
#include "query_engine/engine.hpp"

namespace korvu {

inline constexpr std::string_view kNoDqSqlNodeMessage = "pipeline has no executable sql node for DQ evaluation";
//! The most rules one evaluation reads, the most recently updated first.
inline constexpr std::int64_t kDqRulesPerRun = 200;
//! The most violating rows a not_null check copies into its report.
inline constexpr std::int64_t kDqSampleCap = 25;

//! Replaces the run's reports by one row per rule. Every query is checked as
//! one read-only query and runs under the query time-out and caps; a refusal,
//! like an engine error, ends the evaluation with the rows written so far.
//! Cancelling `token` stops the query in flight.
Result<void> evaluate_pipeline_dq(const KnowledgeBase& kb, std::string_view run_id, std::string_view spec_json,
                                  const std::shared_ptr<QueryEngine>& engine,
                                  std::shared_ptr<CancelToken> token = nullptr);

}  // namespace korvu
