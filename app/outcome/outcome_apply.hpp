#pragma once
// Checks a proposed outcome's payload passes before it is applied. Each check
// stops at its first failed rule and answers a short machine code (some with
// a detail after a colon or an index inside) that callers pass on unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/records/record.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu::outcome {

//! A data-quality gate decision, reduced to what applying it needs.
struct DqGateSummary {
    std::string promotion_id;     //!< trimmed
    std::string status;           //!< "pass", "fail" or "unknown"
    std::uint64_t evidence_count{};  //!< non-blank string evidence identifiers

    static constexpr auto record_decl() {
        using records::field;
        using R = DqGateSummary;
        return records::record<R>("DqGateSummary", field("promotion_id", &R::promotion_id), field("status", &R::status),
                                  field("evidence_count", &R::evidence_count));
    }
    Json to_json() const { return records::encode(*this); }
};

//! A source-to-target mapping spec, reduced to what applying it needs.
struct MappingSpecSummary {
    std::string mapping_id;
    std::string source_dataset_id;
    std::string target_dataset_id;
    std::uint64_t transform_count{};
    std::string merge_strategy;  //!< "append", "upsert" or "scd2"

    static constexpr auto record_decl() {
        using records::field;
        using R = MappingSpecSummary;
        return records::record<R>("MappingSpecSummary", field("mapping_id", &R::mapping_id),
                                  field("source_dataset_id", &R::source_dataset_id),
                                  field("target_dataset_id", &R::target_dataset_id),
                                  field("transform_count", &R::transform_count),
                                  field("merge_strategy", &R::merge_strategy));
    }
    Json to_json() const { return records::encode(*this); }
};

inline constexpr std::size_t kMaxDashboardWidgets = 64;
inline constexpr std::size_t kMaxWidgetSqlBytes = 200'000;
inline constexpr std::size_t kMaxMappingTransforms = 256;

//! Codes: "dq_gate_invalid_json:{}", "dq_gate_root_must_be_object",
//! "dq_gate_missing_promotion_id", "dq_gate_payload_missing_dq_gate",
//! "dq_gate_invalid_status", "dq_gate_fail_requires_evidence".
Result<DqGateSummary> check_dq_gate_payload(std::string_view payload_json);

//! Codes: "mapping_spec_invalid_json:{}", "mapping_spec_root_must_be_object",
//! "mapping_spec_missing_mapping_id", "mapping_spec_invalid_version",
//! "mapping_spec_missing_source_dataset_id", "mapping_spec_missing_target_dataset_id",
//! "mapping_spec_transforms_must_be_array", "mapping_spec_transforms_empty",
//! "mapping_spec_transforms_too_many", "mapping_spec_invalid_merge_strategy".
Result<MappingSpecSummary> check_mapping_spec(std::string_view spec_json);

//! The version-2 dashboard document with its widgets normalised, as compact
//! JSON text; every other root member stays as it was, in place.
//! Codes: "invalid_json:{}", "root_must_be_object", "missing_version",
//! "unsupported_version:{}", "missing_widgets", "widgets_must_be_array",
//! "widgets_empty", "widgets_too_many", "widget_{i}_not_object",
//! "widget_{i}_invalid_id", "widget_{i}_invalid_sql", "widget_{i}_sql_too_long",
//! "widget_{i}_invalid_title", "serialize_failed:{}".
Result<std::string> check_dashboard_spec(std::string_view spec_json);

//! "serialize_failed:{message}".
std::string format_serialize_failed(std::string_view message);

}  // namespace korvu::outcome
