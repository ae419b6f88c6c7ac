#pragma once
// Records of the pipeline scheduler and the data-quality suggestions, and the
// edge test of a pipeline spec.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/record.hpp"

namespace korvu {

//! One suggested data-quality rule, as kept in `dq_rule_suggestions.draft_json`.
//! Nothing is checked beyond the types: any confidence, expectation or rule text reads.
struct DqRuleSuggestionDraft {
    std::string id;
    std::string dataset_id;
    std::string table_name;
    std::optional<std::string> column_name;
    std::string expectation;
    double confidence = 0;
    std::string rationale;
    std::string rule_json;  //!< a JSON object as text, not parsed here
    std::string suggested_name;
    std::string suggested_severity;

    static constexpr auto record_decl() {
        using records::field;
        using R = DqRuleSuggestionDraft;
        return records::record<R>(
            "DqRuleSuggestionDraft", field("id", &R::id), field("dataset_id", &R::dataset_id),
            field("table_name", &R::table_name), field("column_name", &R::column_name),
            field("expectation", &R::expectation), field("confidence", &R::confidence),
            field("rationale", &R::rationale), field("rule_json", &R::rule_json),
            field("suggested_name", &R::suggested_name), field("suggested_severity", &R::suggested_severity));
    }
    friend bool operator==(const DqRuleSuggestionDraft&, const DqRuleSuggestionDraft&) = default;
};

//! A pipeline spec compiled for one run target: the script, the steps it left
//! out (`warnings`), and why it cannot run (`errors`).
struct CompiledPipelineScript {
    std::string language;  //!< "sql" or "python"
    std::string script;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::string target_kind;
    bool runnable = false;  //!< exactly when `errors` is empty

    static constexpr auto record_decl() {
        using records::field;
        using R = CompiledPipelineScript;
        return records::record<R>("CompiledPipelineScript", field("language", &R::language),
                                  field("script", &R::script), field("warnings", &R::warnings),
                                  field("errors", &R::errors), field("target_kind", &R::target_kind),
                                  field("runnable", &R::runnable));
    }
    friend bool operator==(const CompiledPipelineScript&, const CompiledPipelineScript&) = default;
};

//! The schedule of one pipeline, as the page sends it with every tick.
struct ScheduleEntry {
    std::string pipeline_id;
    std::string cron;  //!< any text; the scheduler interprets it

    static constexpr auto record_decl() {
        using records::field;
        return records::record<ScheduleEntry>("ScheduleEntry", field("pipelineId", &ScheduleEntry::pipeline_id),
                                              field("cron", &ScheduleEntry::cron));
    }
    friend bool operator==(const ScheduleEntry&, const ScheduleEntry&) = default;
};

//! The `schedulesJson` text of `tick_pipeline_scheduler`: a JSON array of
//! entries in either form, in their order. One bad entry fails the whole list,
//! so no pipeline is started from a half-read tick.
records::Decoded<std::vector<ScheduleEntry>> read_schedules_json(std::string_view text);

//! The upstream node that one edge value of a pipeline spec names for `node`:
//! its `from` text when its `to` is exactly `node`; none for anything else
//! (not an object, a `to` that is not text, a missing or non-text `from`).
std::optional<std::string> upstream_node_names(std::string_view node, const Json& edge);

}  // namespace korvu
