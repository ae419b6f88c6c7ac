#pragma once
// The contexts the natural-language drafting commands take beside the user's
// sentence: what the workspace holds that the model should know.
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.hpp"
#include "app/util/json.hpp"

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

}  // namespace korvu
