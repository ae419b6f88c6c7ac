#pragma once
// The contexts the natural-language drafting commands take beside the user's
// sentence: what the workspace holds that the model should know.
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.hpp"
#include "common/json.hpp"

namespace korvu {

//! The table a data-quality rule is for, its columns and a dialect note.
struct DqRuleDraftContext {
    std::optional<std::string> table;
    std::vector<std::string> columns;
    std::string dialect_note;

    static constexpr auto record_decl() {
        using records::field;
        using R = DqRuleDraftContext;
        return records::record<R>("DqRuleDraftContext", field("table", &R::table), field("columns", &R::columns),
                                  field("dialect_note", &R::dialect_note));
    }
};

//! The dataset a wrangle patch cleans and its columns.
struct WrangleDraftContext {
    std::string dataset_id;
    std::vector<std::string> columns;

    static constexpr auto record_decl() {
        using records::field;
        using R = WrangleDraftContext;
        return records::record<R>("WrangleDraftContext", field("dataset_id", &R::dataset_id),
                                  field("columns", &R::columns));
    }
};

//! Argument `context` of `draft_mapping_from_nl`: the datasets the mapping
//! connects; all six keys required.
struct MappingDraftContext {
    std::string source_dataset_id;
    std::string target_dataset_id;
    std::string source_layer;
    std::string target_layer;
    std::vector<std::string> source_columns;
    std::vector<std::string> target_columns;

    static constexpr auto record_decl() {
        using records::field;
        using R = MappingDraftContext;
        return records::record<R>("MappingDraftContext", field("source_dataset_id", &R::source_dataset_id),
                                  field("target_dataset_id", &R::target_dataset_id),
                                  field("source_layer", &R::source_layer), field("target_layer", &R::target_layer),
                                  field("source_columns", &R::source_columns),
                                  field("target_columns", &R::target_columns));
    }
};

//! The cheap planner's pick of what a pipeline goal needs.
struct PipelinePlannerOutput {
    std::vector<std::string> chosen_tables;
    std::vector<std::string> chosen_dataset_ids;
    std::string intent;

    static constexpr auto record_decl() {
        using records::field;
        using R = PipelinePlannerOutput;
        return records::record<R>("PipelinePlannerOutput", field("chosen_tables", &R::chosen_tables).defaulted(),
                                  field("chosen_dataset_ids", &R::chosen_dataset_ids).defaulted(),
                                  field("intent", &R::intent).defaulted());
    }
};

//! A registered catalog dataset offered to the pipeline drafter.
struct PipelineDraftDatasetRef {
    std::string dataset_id;
    std::string name;
    std::string layer;
    std::string sink_uri;
    std::optional<std::string> table_format;
    std::optional<std::string> engine_table_binding;

    static constexpr auto record_decl() {
        using records::field;
        using R = PipelineDraftDatasetRef;
        return records::record<R>("PipelineDraftDatasetRef", field("dataset_id", &R::dataset_id),
                                  field("name", &R::name), field("layer", &R::layer).defaulted(),
                                  field("sink_uri", &R::sink_uri).defaulted(),
                                  field("table_format", &R::table_format).defaulted(),
                                  field("engine_table_binding", &R::engine_table_binding).defaulted());
    }
};

//! A sink profile offered to the pipeline drafter.
struct PipelineDraftSinkProfile {
    std::string id;
    std::string kind;
    std::optional<std::string> uri_prefix;
    std::optional<std::string> note;

    static constexpr auto record_decl() {
        using records::field;
        using R = PipelineDraftSinkProfile;
        return records::record<R>("PipelineDraftSinkProfile", field("id", &R::id), field("kind", &R::kind),
                                  field("uri_prefix", &R::uri_prefix).defaulted(), field("note", &R::note).defaulted());
    }
};

//! A few rows of one table, shown to the model for value formats.
struct PipelineDraftSampleTable {
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::string> rows;  //!< each row already rendered as text

    static constexpr auto record_decl() {
        using records::field;
        using R = PipelineDraftSampleTable;
        return records::record<R>("PipelineDraftSampleTable", field("table", &R::table), field("columns", &R::columns),
                                  field("rows", &R::rows));
    }
};

//! A run target the drafted pipeline may run on.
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
//! `dialect_note` refuses null though it has a default, while the schema and
//! the engine kind take null as none.
struct PipelineDraftContext {
    std::string dialect_note;
    std::vector<std::string> available_datasets;  //!< older form of `datasets`
    std::vector<std::string> sink_profiles;       //!< older form of `sinks`
    std::optional<std::string> schema_json;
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

}  // namespace korvu
