#pragma once
// The grounding text of a pipeline draft: where the pipeline may run and in
// which SQL dialect, the schema pruned to the chosen tables, the registered
// datasets and sinks, and a few sample rows. Also the sink key by which runs
// and dry runs recognise the target a spec writes to. All pure.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/record.hpp"
#include "app/util/json.hpp"

namespace korvu::llm {

struct PipelineDraftDatasetRef {
    std::string name;
    std::string layer;
    std::string dataset_id;
    std::string sink_uri;
    std::optional<std::string> table_format;
    std::optional<std::string> engine_table_binding;

    static constexpr auto record_decl() {
        using records::field;
        using R = PipelineDraftDatasetRef;
        return records::record<R>("PipelineDraftDatasetRef", field("name", &R::name),
                                  field("layer", &R::layer).defaulted(), field("dataset_id", &R::dataset_id),
                                  field("sink_uri", &R::sink_uri).defaulted(),
                                  field("table_format", &R::table_format).defaulted(),
                                  field("engine_table_binding", &R::engine_table_binding).defaulted());
    }
};

struct PipelineDraftSinkProfile {
    std::string id;
    std::string kind;
    std::optional<std::string> note;
    std::optional<std::string> uri_prefix;

    static constexpr auto record_decl() {
        using records::field;
        using R = PipelineDraftSinkProfile;
        return records::record<R>("PipelineDraftSinkProfile", field("id", &R::id), field("kind", &R::kind),
                                  field("note", &R::note).defaulted(), field("uri_prefix", &R::uri_prefix).defaulted());
    }
};

struct PipelineDraftSampleTable {
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::string> rows;  //!< each row already rendered as text

    static constexpr auto record_decl() {
        using records::field;
        using R = PipelineDraftSampleTable;
        return records::record<R>("PipelineDraftSampleTable", field("table", &R::table),
                                  field("columns", &R::columns).defaulted(), field("rows", &R::rows).defaulted());
    }
};

struct PipelineDraftRunTarget {
    std::string id;
    std::string kind;
    std::string name;

    static constexpr auto record_decl() {
        using records::field;
        using R = PipelineDraftRunTarget;
        return records::record<R>("PipelineDraftRunTarget", field("id", &R::id), field("kind", &R::kind),
                                  field("name", &R::name));
    }
};

//! What the page sends with a pipeline draft; every key may be missing.
struct PipelineDraftContext {
    std::optional<std::string> dialect_note;
    std::vector<std::string> available_datasets;  //!< older form of `datasets`
    std::vector<std::string> sink_profiles;       //!< older form of `sinks`
    std::string schema_json;
    std::optional<std::string> engine_kind;
    std::vector<PipelineDraftDatasetRef> datasets;
    std::vector<PipelineDraftSinkProfile> sinks;
    std::vector<std::string> pinned_tables;
    std::vector<PipelineDraftSampleTable> sample_rows;
    std::vector<PipelineDraftRunTarget> run_targets;

    static constexpr auto record_decl() {
        using records::field;
        using R = PipelineDraftContext;
        return records::record<R>(
            "PipelineDraftContext", field("dialect_note", &R::dialect_note).defaulted(),
            field("available_datasets", &R::available_datasets).defaulted(),
            field("sink_profiles", &R::sink_profiles).defaulted(), field("schema_json", &R::schema_json).defaulted(),
            field("engine_kind", &R::engine_kind).defaulted(), field("datasets", &R::datasets).defaulted(),
            field("sinks", &R::sinks).defaulted(), field("pinned_tables", &R::pinned_tables).defaulted(),
            field("sample_rows", &R::sample_rows).defaulted(), field("run_targets", &R::run_targets).defaulted());
    }
};

//! The sections of the grounding text joined by one empty line; empty when
//! there is nothing to say.
std::string build_pipeline_grounding(const PipelineDraftContext& context, std::string_view pruned_schema);

//! The schema with only the tables whose ASCII-lower-cased name is in
//! `lowered_names`; the text unchanged when the set is empty or the schema has
//! no readable `tables` array.
std::string filter_schema_tables(std::string_view schema_json, const std::set<std::string>& lowered_names);

//! Fills `datasets` and `sinks` from the older name lists when they are empty.
PipelineDraftContext fill_pipeline_draft_defaults(PipelineDraftContext context);

//! "{target}|{layer}|{sinks}" with the defaults "_none", "curated", "_no_sink".
std::string pipeline_sink_key(const Json& spec);

}  // namespace korvu::llm
