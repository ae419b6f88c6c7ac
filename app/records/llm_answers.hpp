#pragma once
// Answers of the LLM, embedding and SQL-check commands.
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
#include "app/util/local_model.hpp"
#include "app/util/dry_run_estimates.hpp"
#include "common/json.hpp"

namespace korvu::records {

//! Answer of `get_local_llm_productization_status`.
template <>
struct Declare<LocalLlmProductizationStatus> {
    static constexpr auto record_decl() {
        using R = LocalLlmProductizationStatus;
        return record<R>("LocalLlmProductizationStatus", field("engine", &R::engine),
                         field(kLocalModelIncludedKey, &R::included), field("notes", &R::notes));
    }
};

}  // namespace korvu::records

namespace korvu {

//! Answer of `embed_status`.
struct EmbedStatus {
    std::string active_model;
    std::uint64_t dim = 0;
    bool initialized = false;
    std::uint64_t backlog = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = EmbedStatus;
        return records::record<R>(
            "EmbedStatus",
            field("active_model", &R::active_model),
            field("dim", &R::dim),
            field("initialized", &R::initialized),
            field("backlog", &R::backlog));
    }
};

//! Answer of `get_embedding_status`.
struct EmbeddingStatus {
    bool available = false;
    std::string model_id;
    std::int64_t cached_vectors = 0;
    std::optional<std::string> last_error;

    static constexpr auto record_decl() {
        using records::field;
        using R = EmbeddingStatus;
        return records::record<R>(
            "EmbeddingStatus",
            field("available", &R::available),
            field("model_id", &R::model_id),
            field("cached_vectors", &R::cached_vectors),
            field("last_error", &R::last_error));
    }
};

//! Answer of `backfill_rule_embeddings`, `backfill_schema_embeddings` and `backfill_contract_embeddings`.
struct EmbeddingBackfillReport {
    std::uint64_t embedded = 0;
    std::uint64_t cached_hit = 0;
    std::optional<std::string> skipped_reason;

    static constexpr auto record_decl() {
        using records::field;
        using R = EmbeddingBackfillReport;
        return records::record<R>(
            "EmbeddingBackfillReport",
            field("embedded", &R::embedded),
            field("cached_hit", &R::cached_hit),
            field("skipped_reason", &R::skipped_reason));
    }
};

//! Answer of `grounding_health`.
struct GroundingHealth {
    std::string workspace_id;
    std::string store_kind;
    std::uint64_t doc_count = 0;
    std::int64_t cache_entries = 0;
    std::string active_model;
    std::uint64_t model_dim = 0;
    std::optional<std::int64_t> last_root_computed_at_ms;

    static constexpr auto record_decl() {
        using records::field;
        using R = GroundingHealth;
        return records::record<R>(
            "GroundingHealth",
            field("workspace_id", &R::workspace_id),
            field("store_kind", &R::store_kind),
            field("doc_count", &R::doc_count),
            field("cache_entries", &R::cache_entries),
            field("active_model", &R::active_model),
            field("model_dim", &R::model_dim),
            field("last_root_computed_at_ms", &R::last_root_computed_at_ms));
    }
};

//! Answer of `validate_sql_plan`.
struct SqlPlanValidation {
    bool valid = false;
    std::optional<std::string> error_code;
    std::optional<std::string> user_hint;
    bool retryable = false;

    static constexpr auto record_decl() {
        using records::field;
        using R = SqlPlanValidation;
        return records::record<R>(
            "SqlPlanValidation",
            field("valid", &R::valid),
            field("error_code", &R::error_code),
            field("user_hint", &R::user_hint),
            field("retryable", &R::retryable));
    }
};

//! Answer of `validate_generated_sql`: the blocks and warnings of a valid
//! answer, or why it was refused.
struct GeneratedSqlValidation {
    bool valid = false;
    std::vector<std::string> blocks;
    std::optional<std::string> error;
    std::vector<std::string> soft_warnings;

    static constexpr auto record_decl() {
        using records::field;
        using R = GeneratedSqlValidation;
        return records::record<R>(
            "GeneratedSqlValidation",
            field("valid", &R::valid),
            field("blocks", &R::blocks),
            field("error", &R::error),
            field("soft_warnings", &R::soft_warnings));
    }
};

//! Answer of `retrieve_schema_context`: the schema cut down to a question.
struct PrunedSchemaContext {
    std::string schema_json;  //!< written as a string, never as a nested value
    std::string summary;
    std::vector<std::string> kept_tables;
    std::vector<std::string> dropped_tables;
    std::map<std::string, std::string> reasons;  //!< per table name

    static constexpr auto record_decl() {
        using records::field;
        using R = PrunedSchemaContext;
        return records::record<R>("PrunedSchemaContext", field("schema_json", &R::schema_json),
                                  field("summary", &R::summary), field("kept_tables", &R::kept_tables),
                                  field("dropped_tables", &R::dropped_tables), field("reasons", &R::reasons));
    }
};

}  // namespace korvu
