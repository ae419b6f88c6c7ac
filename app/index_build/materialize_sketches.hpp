#pragma once
// Column sketches of a workspace's catalog datasets: each dataset's table in
// the active engine is sampled once, over only the columns whose stored
// sketches were built from other inputs, and both sketches of every scanned
// column are stored.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/records/answer_forms.hpp"
#include "app/records/sketch_accumulators.hpp"
#include "common/result.hpp"
#include "query_engine/engine.hpp"

namespace korvu {

//! The largest sample a scan takes; a larger limit is lowered to it.
inline constexpr std::uint64_t kMaxSketchSampleLimit = 1'000'000;
inline constexpr std::uint64_t kDefaultSketchSampleLimit = 100'000;

//! The whole table name as one delimited identifier: double quotes with inner
//! ones doubled, or backticks on BigQuery, where a name holding a backtick,
//! a backslash or a control character has no safe form (none).
std::optional<std::string> sketch_table_identifier(std::string_view table_name,
                                                   std::optional<std::string_view> engine_kind);

//! One sketch pair per column of the scan's result, every cell observed.
//! Fails with "column-scan execute_query failed: <query>" over the engine's
//! error, also when the time-out passes first.
Result<std::vector<records::ColumnAccumulators>> scan_dataset_columns(const std::shared_ptr<QueryEngine>& engine,
                                                                      std::string_view table_identifier,
                                                                      const std::vector<ColumnInfo>& stale_columns,
                                                                      std::uint64_t sample_limit,
                                                                      std::uint64_t timeout_ms);

//! Scans the changed columns of every catalog dataset that names a table of
//! `tables` (exact name) and stores their sketches under `workspace_id`.
//! A failing scan is counted and skipped; a failing store read or write ends
//! the run with its error.
Result<SketchRefreshStats> materialize_workspace_sketches(std::uint64_t sample_limit, bool force,
                                                          const KnowledgeBase& kb, const std::string& workspace_id,
                                                          const std::unordered_map<std::string, TableInfo>& tables,
                                                          const std::shared_ptr<QueryEngine>& engine,
                                                          std::uint64_t timeout_ms);

}  // namespace korvu
