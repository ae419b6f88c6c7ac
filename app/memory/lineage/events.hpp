#pragma once
// The two lineage logs: column lineage events (one per observed edge of one
// column) and run lineage events (one per artifact a stage of a run touched).
// Both only grow here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/semantic/rows.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

//! Appends one event and answers it as stored. The event identifier is the
//! caller's and unique; the dataset must be in the catalog.
Result<ColumnLineageEventRow> record_column_lineage_event(
    const KnowledgeBase& kb, std::string_view event_id, std::string_view dataset_id, std::string_view column_name,
    std::string_view edge_kind, const std::optional<std::string>& upstream_dataset_id,
    const std::optional<std::string>& upstream_column, const std::optional<std::string>& transform_kind,
    const std::optional<std::string>& run_id, std::string_view payload_json);

//! The dataset's newest events, or those of one column when `column_name` is
//! not blank (compared as given, untrimmed); `limit` clamped to 1..1000.
Result<std::vector<ColumnLineageEventRow>> list_column_lineage_events(const KnowledgeBase& kb,
                                                                      std::string_view dataset_id,
                                                                      const std::optional<std::string>& column_name,
                                                                      std::int64_t limit);
//! The newest events in which the step dataset is the downstream or the
//! upstream side (each event once); `limit` clamped to 1..2000.
Result<std::vector<ColumnLineageEventRow>> list_step_column_lineage(const KnowledgeBase& kb,
                                                                    std::string_view step_dataset_id,
                                                                    std::int64_t limit);
//! The run's newest events; `limit` clamped to 1..2000.
Result<std::vector<ColumnLineageEventRow>> list_column_lineage_events_for_run(const KnowledgeBase& kb,
                                                                              std::string_view run_id,
                                                                              std::int64_t limit);
//! The edges the second run has that the first has not ("added") and the
//! reverse ("removed"), over the newest `limit` (1..2000) events of each:
//! {before_run_id, after_run_id, before_event_count, after_event_count, added, removed}.
Result<Json> column_lineage_diff(const KnowledgeBase& kb, std::string_view before_run_id,
                                 std::string_view after_run_id, std::int64_t limit);

//! Appends one run lineage event.
Result<void> record_lineage_event(const KnowledgeBase& kb, std::string_view lineage_id,
                                  const std::optional<std::string>& parent_lineage_id,
                                  const std::optional<std::string>& run_id, std::string_view stage,
                                  std::string_view artifact_type, std::string_view artifact_id,
                                  std::string_view payload_json);

}  // namespace korvu
