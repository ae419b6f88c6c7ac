/*
 * Each answer here is a plain aggregate paired with a compile-time `record_decl()` that binds JSON
 * key texts to member pointers; the structs themselves hold no logic. Larger answers are built by
 * value from smaller ones: the published table handle holds its key and columns, and the lakehouse
 * overview holds connections, layers with their samples, pipelines and contract counts. A nested
 * record therefore has to be defined above the one that holds it. The engine's capability row is
 * the exception to the pattern: its declaration is attached from outside through a `Declare`
 * specialisation, and the probe's report then embeds that row.
 */
#pragma once
// Answers of the engine, connector and lakehouse commands.
// Records that exist only to be answered by a command: the body fills one and
// the answer writer writes it once, compactly. Keys stand in declaration
// order; an optional value is written as null unless its field is marked to be
// left out when absent; maps from text to text are written with their keys in
// ascending byte order; numbers that are not finite are written as null.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.hpp"
#include "app/records/row_forms.hpp"
#include "app/util/connection_inputs.hpp"
#include "query_engine/capabilities/capabilities.hpp"
#include "app/util/local_model.hpp"
#include "app/util/dry_run_estimates.hpp"
#include "common/json.hpp"

namespace korvu {

//! The table key inside a PublishedTableHandle.
struct LakehouseTableId {
    std::string catalog;
    std::string database;
    std::string table;

    // The quoted texts are the JSON keys and the order of the `field` calls is their order in the
    // answer. Renaming a member changes nothing on the wire as long as its text stays; changing a
    // text or moving a call changes what callers receive.
    static constexpr auto record_decl() {
        using records::field;
        using R = LakehouseTableId;
        return records::record<R>(
            "LakehouseTableId",
            field("catalog", &R::catalog),
            field("database", &R::database),
            field("table", &R::table));
    }
};

//! One column of a lakehouse table; read from a publish request, written in a
//! PublishedTableHandle. A column said nothing of is nullable.
struct LakehouseColumn {
    std::string name;
    std::string data_type;
    std::optional<std::string> comment;
    // The initialiser matters: it is the value a column has when the request gives no `nullable`
    // key.
    bool nullable = true;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakehouseColumn;
        // A request column with only `name` and `data_type` reads as no comment and `nullable`
        // true. Written back it has three keys, because `comment` is left out when absent while
        // `nullable` is written whatever its value.
        return records::record<R>(
            "LakehouseColumn",
            field("name", &R::name),
            field("data_type", &R::data_type),
            field("comment", &R::comment).defaulted().omit_when_absent(),
            field("nullable", &R::nullable).defaulted());
    }
};

// Tells whether a secret exists through a flag only; the secret itself has no field here and must
// not gain one, since this record goes out in the overview.
struct LakehouseConnectionSummary {
    std::string profile_id;
    std::string label;
    std::string provider;
    bool has_secret = false;
    // Not marked to be left out, so a connection without a value still has the key, holding null.
    std::optional<std::string> last_used_at;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakehouseConnectionSummary;
        return records::record<R>(
            "LakehouseConnectionSummary",
            field("profile_id", &R::profile_id),
            field("label", &R::label),
            field("provider", &R::provider),
            field("has_secret", &R::has_secret),
            field("last_used_at", &R::last_used_at));
    }
};

struct LakehouseSampleDataset {
    std::string dataset_id;
    std::string name;
    std::string layer;
    std::string sink_uri;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakehouseSampleDataset;
        return records::record<R>(
            "LakehouseSampleDataset",
            field("dataset_id", &R::dataset_id),
            field("name", &R::name),
            field("layer", &R::layer),
            field("sink_uri", &R::sink_uri));
    }
};

// A pipeline may have several sources but at most one target. The four optional members are
// written as null when unset, so all seven keys are present even for a pipeline with just an id
// and a name; its sources are then an empty array.
struct LakehousePipelineSummary {
    std::string pipeline_id;
    std::string name;
    std::vector<std::string> source_dataset_ids;
    std::optional<std::string> target_dataset_id;
    std::optional<std::string> default_connection_id;
    std::optional<std::string> source_layer;
    std::optional<std::string> target_layer;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakehousePipelineSummary;
        return records::record<R>(
            "LakehousePipelineSummary",
            field("pipeline_id", &R::pipeline_id),
            field("name", &R::name),
            field("source_dataset_ids", &R::source_dataset_ids),
            field("target_dataset_id", &R::target_dataset_id),
            field("default_connection_id", &R::default_connection_id),
            field("source_layer", &R::source_layer),
            field("target_layer", &R::target_layer));
    }
};

// Four separate counts starting at zero, so an untouched value already reads as "no contracts".
// Nothing here ties them together; the code that fills them has to keep them consistent.
struct LakehouseContractSummary {
    std::int64_t total = 0;
    std::int64_t with_owner = 0;
    std::int64_t with_consumption_threshold = 0;
    std::int64_t covered_datasets = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakehouseContractSummary;
        return records::record<R>(
            "LakehouseContractSummary",
            field("total", &R::total),
            field("with_owner", &R::with_owner),
            field("with_consumption_threshold", &R::with_consumption_threshold),
            field("covered_datasets", &R::covered_datasets));
    }
};

//! Answer of `publish_to_lakehouse` and `publish_to_lakehouse_via_named_config`; the table as the catalog holds it after publishing.
struct PublishedTableHandle {
    LakehouseTableId id;
    std::string format;
    std::string storage_uri;
    std::string metadata_pointer;
    std::vector<LakehouseColumn> columns;
    // The ordered map makes the output independent of insertion order: adding "b" and then "a"
    // still writes "a" first.
    std::map<std::string, std::string> parameters;
    // Unlike the optional members of the overview records, an absent token drops its key
    // altogether, so a caller has to test for the key and not for null.
    std::optional<std::string> version_token;

    static constexpr auto record_decl() {
        using records::field;
        using R = PublishedTableHandle;
        return records::record<R>(
            "PublishedTableHandle",
            field("id", &R::id),
            field("format", &R::format),
            field("storage_uri", &R::storage_uri),
            field("metadata_pointer", &R::metadata_pointer),
            field("columns", &R::columns),
            field("parameters", &R::parameters),
            field("version_token", &R::version_token).defaulted().omit_when_absent());
    }
};

struct LakehouseLayerSummary {
    std::string layer;
    // Set on its own and not derived from `sample`: a count of 40 beside 3 sample entries is a
    // valid value.
    std::int64_t count = 0;
    std::vector<LakehouseSampleDataset> sample;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakehouseLayerSummary;
        return records::record<R>(
            "LakehouseLayerSummary",
            field("layer", &R::layer),
            field("count", &R::count),
            field("sample", &R::sample));
    }
};

//! Answer of `get_lakehouse_overview`.
struct LakehouseOverview {
    std::vector<LakehouseConnectionSummary> connections;
    std::vector<LakehouseLayerSummary> layers;
    std::vector<LakehousePipelineSummary> pipelines;
    // Held by value, so the key always carries an object, with zeros when there is nothing to
    // count, and never null.
    LakehouseContractSummary contracts;
    std::int64_t run_target_count = 0;
    std::string next_action;
    std::string next_action_hint;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakehouseOverview;
        return records::record<R>(
            "LakehouseOverview",
            field("connections", &R::connections),
            field("layers", &R::layers),
            field("pipelines", &R::pipelines),
            field("contracts", &R::contracts),
            field("run_target_count", &R::run_target_count),
            field("next_action", &R::next_action),
            field("next_action_hint", &R::next_action_hint));
    }
};

//! Answer of `connection_delete_safe`.
struct ConnectionDeleteReport {
    bool deleted_profile = false;
    // Independent of `deleted_profile`; the record can state a number of datasets whether or not
    // the flag is set.
    std::uint64_t deleted_datasets = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = ConnectionDeleteReport;
        return records::record<R>("ConnectionDeleteReport", field("deleted_profile", &R::deleted_profile),
                                  field("deleted_datasets", &R::deleted_datasets));
    }
};

//! What an engine kind can do: the engine's own table row, written as the probe's answer.
using ConnectorCapabilities = EngineCapabilities;

namespace records {
// Gives the record layer a declaration for a type defined in the query engine's header, without
// editing that type. It must stay in namespace `records` and above the first use that needs it,
// because a specialisation declared after its implicit instantiation is ill-formed.
template <>
struct Declare<EngineCapabilities> {
    static constexpr auto record_decl() {
        using R = EngineCapabilities;
        // The record name differs from the C++ type name on purpose of the answer's form. The list
        // is explicit: a member added to `EngineCapabilities` does not reach the answer until it
        // gets a `field` here.
        return record<R>(
            "ConnectorCapabilities", field("provider", &R::provider), field("query_language", &R::query_language),
            field("supports_schema_introspection", &R::supports_schema_introspection),
            field("supports_sql_generation", &R::supports_sql_generation),
            field("supports_window_functions", &R::supports_window_functions),
            field("supports_timeseries_analysis", &R::supports_timeseries_analysis),
            field("supports_forecasting", &R::supports_forecasting),
            field("supports_ml_experimental", &R::supports_ml_experimental), field("lake_zones", &R::lake_zones),
            field("open_table_read", &R::open_table_read), field("snapshot_ops", &R::snapshot_ops),
            field("hdfs_probe", &R::hdfs_probe), field("bigquery_batch", &R::bigquery_batch));
    }
};
}  // namespace records

//! Answer of `probe_connector_capabilities`.
struct ConnectorCapabilitiesReport {
    // Written as null when no kind is set; `capabilities` is not optional, so the report carries a
    // full row even then.
    std::optional<std::string> engine_kind;
    ConnectorCapabilities capabilities;

    static constexpr auto record_decl() {
        using records::field;
        using R = ConnectorCapabilitiesReport;
        return records::record<R>("ConnectorCapabilitiesReport", field("engine_kind", &R::engine_kind),
                                  field("capabilities", &R::capabilities));
    }
};

}  // namespace korvu
