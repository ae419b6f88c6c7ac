/*
 * Maps an engine's kind to a fixed set of feature flags, without asking the engine itself. The
 * kind is trimmed and lower-cased, then compared with the known names, and the matching flag
 * string is spread over the result's fields by position.
 */
#include "query_engine/capabilities/capabilities.hpp"

#include "common/text.hpp"

namespace korvu {

namespace {

// Flags in member order: schema, SQL generation, windows, time series,
// forecasting, ML, lake zones, open tables, snapshots, HDFS, BigQuery batch.
EngineCapabilities row(std::string provider, std::string language, std::string_view flags) {
    EngineCapabilities c{std::move(provider), std::move(language)};
    bool* fields[] = {&c.supports_schema_introspection, &c.supports_sql_generation, &c.supports_window_functions,
                      &c.supports_timeseries_analysis,  &c.supports_forecasting,    &c.supports_ml_experimental,
                      &c.lake_zones,                    &c.open_table_read,         &c.snapshot_ops,
                      &c.hdfs_probe,                    &c.bigquery_batch};
    // Position alone ties a character to its field, so both lists must keep the same order;
    // "yy---------" sets only the first two.
    for (std::size_t i = 0; i < std::size(fields) && i < flags.size(); ++i) *fields[i] = flags[i] == 'y';
    return c;
}

}  // namespace

EngineCapabilities capabilities_for_kind(const std::optional<std::string>& engine_kind) {
    const std::string key = ascii_lower(trim_unicode_ws(engine_kind.value_or("")));
    if (key.empty()) return row("unknown", "unknown", "-----------");
    if (key == "mongo" || key == "mongodb") return row("mongodb", "mongosql", "yy---------");
    if (key == "bigquery") return row("bigquery", "sql", "yyyyyyyyy-y");
    if (key == "local_stub") return row("local_stub", "sql", "yyyyy-y----");
    if (key == "local_files" || key == "local_datafusion") return row("local_datafusion", "sql", "yyyyy-yyy--");
    // Any other non-empty kind is taken to be an SQL engine.
    return row("sql", "sql", "yyyyy-y----");
}

}  // namespace korvu
