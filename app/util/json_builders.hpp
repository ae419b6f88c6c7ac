#pragma once
// Per-element builders that turn records into the JSON objects or texts that an
// outside catalog, the page or a prompt expects. Written over plain fields so
// that every area can use them without this layer knowing their records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace korvu {

//! A Unity Catalog column; `type_name` is the catalog's name of `type_text`.
Json unity_column_json(std::string_view name, std::string_view type_text, std::string_view type_name,
                       std::int64_t position, bool nullable, const std::optional<std::string>& comment);
//! A BigLake schema field: mode "NULLABLE" or "REQUIRED".
Json biglake_schema_field_json(std::string_view name, std::string_view type_text, bool nullable,
                               const std::optional<std::string>& comment);
Json schema_graph_column_json(std::string_view name, std::string_view data_type, bool nullable);
Json pipeline_edge_json(std::string_view from, std::string_view to);

//! The identity of a column-lineage edge: six fields, each written as its byte
//! length, ':' and the text, joined by '|', so that no two distinct edges share
//! a key whatever their texts hold. Absent optionals count as empty.
std::string column_lineage_edge_key(std::string_view dataset_id, std::string_view column_name,
                                    std::string_view edge_kind, const std::optional<std::string>& upstream_dataset_id,
                                    const std::optional<std::string>& upstream_column,
                                    const std::optional<std::string>& transform_kind);

//! "\"<preview, backslashes then quotes escaped>\":<count>".
std::string heavy_hitter_pair_text(std::string_view value_preview, std::uint64_t count);

//! The cell's compact JSON, cut to 47 bytes on a character boundary plus "…"
//! when longer than 48 bytes.
std::string sample_cell_preview(const Json& cell);

//! {"<key>":<record>,"score":<score or null>} for semantic search answers
//! (key "rule" or "contract").
Json scored_record_json(std::string_view key, Json record, float score);

}  // namespace korvu
