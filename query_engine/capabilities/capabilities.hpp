#pragma once
// What the page may offer for an engine kind: its dialect and the features
// that make sense on it, from one fixed table.
#include <optional>
#include <string>
#include <string_view>

namespace korvu {

struct EngineCapabilities {
    std::string provider;
    std::string query_language;  //!< "sql", "mongosql" or "unknown"
    bool supports_schema_introspection = false;
    bool supports_sql_generation = false;
    bool supports_window_functions = false;
    bool supports_timeseries_analysis = false;
    bool supports_forecasting = false;
    bool supports_ml_experimental = false;
    bool lake_zones = false;
    bool open_table_read = false;
    bool snapshot_ops = false;
    bool hdfs_probe = false;
    bool bigquery_batch = false;
};

//! The row of `engine_kind` (trimmed, ASCII lower-cased, compared whole); no
//! kind is the "unknown" row, a kind the table does not name the generic SQL row.
EngineCapabilities capabilities_for_kind(const std::optional<std::string>& engine_kind);

}  // namespace korvu
