/*
 * Carries rows from the LLM-related tables into plain structs that the stores return. Each struct
 * lists its members once in fields(), and its from_row passes the row to the shared read_fields,
 * which works from the struct type alone. A query's result thus becomes a vector or optional of
 * these records with no reading code per table. The structs hold no connection and check no
 * values; rules such as the permitted draft outcomes are kept by the stores. Adding a column means
 * changing the member, its fields() entry and any SELECT that spells its columns out.
 */
#pragma once
// LLM usage, caches, benchmarks, evaluation cases and workspace memory.
// One plain record per row shape; each reads its columns by name through
// the row rule of sqlite/row.hpp (from_row). Field order is the column order
// that the stores select.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "app/memory/sqlite/row.hpp"
#include "common/json.hpp"

namespace korvu {

//! A row of `llm_usage_logs` (per-model aggregate).
struct LlmUsageByModelRow {
    std::string provider{};
    std::string model{};
    // One record sums up many calls, so there is no id or creation time here, unlike in
    // LlmCallRow.
    std::int64_t calls{};
    std::int64_t prompt_tokens{};
    std::int64_t completion_tokens{};
    // The name differs from total_cost_usd in LlmCallRow. Since columns are read by name, the
    // aggregate query has to give its result this exact name.
    double estimated_cost_usd{};
    // A double because a mean need not be whole: calls of 120 ms and 125 ms average 122.5 ms,
    // while a single call's latency is an integer.
    double avg_latency_ms{};

    // Ties each member to the column of the same name. Renaming a member therefore changes the
    // column name that is looked up, and the queries must follow.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(LlmUsageByModelRow, provider),
            KORVU_FIELD(LlmUsageByModelRow, model),
            KORVU_FIELD(LlmUsageByModelRow, calls),
            KORVU_FIELD(LlmUsageByModelRow, prompt_tokens),
            KORVU_FIELD(LlmUsageByModelRow, completion_tokens),
            KORVU_FIELD(LlmUsageByModelRow, estimated_cost_usd),
            KORVU_FIELD(LlmUsageByModelRow, avg_latency_ms)
        };
    }
    // Returns a Result, so a row that cannot be read comes back as an error and not as a
    // half-filled record.
    static Result<LlmUsageByModelRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<LlmUsageByModelRow>(row); }
};

//! A row of `llm_usage_logs` (one call, as the inspector lists it).
struct LlmCallRow {
    // Identifies a single logged call; the per-model aggregate has no counterpart to it.
    std::int64_t id{};
    std::string provider{};
    std::string model{};
    std::string operation{};
    std::int64_t prompt_tokens{};
    std::int64_t completion_tokens{};
    double total_cost_usd{};
    std::int64_t success{};  //!< 1 or 0, as stored
    std::int64_t latency_ms{};
    // Timestamps stay the text the database holds. In these records they are neither parsed nor
    // converted to another time zone.
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(LlmCallRow, id),
            KORVU_FIELD(LlmCallRow, provider),
            KORVU_FIELD(LlmCallRow, model),
            KORVU_FIELD(LlmCallRow, operation),
            KORVU_FIELD(LlmCallRow, prompt_tokens),
            KORVU_FIELD(LlmCallRow, completion_tokens),
            KORVU_FIELD(LlmCallRow, total_cost_usd),
            KORVU_FIELD(LlmCallRow, success),
            KORVU_FIELD(LlmCallRow, latency_ms),
            KORVU_FIELD(LlmCallRow, created_at)
        };
    }
    static Result<LlmCallRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<LlmCallRow>(row); }
};

//! A row of `llm_prompt_cache` (lookup).
struct PromptCacheHitRow {
    // The lookup returns the row's id beside the text, so the cache entry can be named again
    // without repeating the lookup.
    std::int64_t id{};
    std::string response_text{};
    // The count as it stood when the row was read; reading the record does not raise it.
    std::int64_t hit_count{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(PromptCacheHitRow, id),
            KORVU_FIELD(PromptCacheHitRow, response_text),
            KORVU_FIELD(PromptCacheHitRow, hit_count)
        };
    }
    static Result<PromptCacheHitRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<PromptCacheHitRow>(row); }
};

//! A row of `llm_conversation_context` (lookup).
struct ConversationContextRow {
    // The messages as one JSON text, not parsed on reading, so malformed JSON would not show up
    // here.
    std::string messages_json{};
    // Read from its own column, not counted from messages_json; code that writes one must keep the
    // other in step.
    std::int64_t message_count{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(ConversationContextRow, messages_json),
            KORVU_FIELD(ConversationContextRow, message_count)
        };
    }
    static Result<ConversationContextRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<ConversationContextRow>(row); }
};

//! A row of `phase0_benchmarks`.
struct BenchmarkMetricRow {
    std::string suite{};
    std::string scenario{};
    std::string metric_name{};
    // A bare number that can be compared only between rows with the same metric_unit, since the
    // unit is stored per row.
    double metric_value{};
    std::string metric_unit{};
    // An integer and not a bool, as in LlmCallRow, so the stored value is passed on unchanged.
    std::int64_t success{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(BenchmarkMetricRow, suite),
            KORVU_FIELD(BenchmarkMetricRow, scenario),
            KORVU_FIELD(BenchmarkMetricRow, metric_name),
            KORVU_FIELD(BenchmarkMetricRow, metric_value),
            KORVU_FIELD(BenchmarkMetricRow, metric_unit),
            KORVU_FIELD(BenchmarkMetricRow, success),
            KORVU_FIELD(BenchmarkMetricRow, created_at)
        };
    }
    static Result<BenchmarkMetricRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<BenchmarkMetricRow>(row); }
};

//! A row of `nl_sql_eval_cases`.
struct NlSqlEvalCaseRow {
    // Text, unlike the integer ids of the log and cache rows.
    std::string case_id{};
    std::string question{};
    std::string schema_signature{};
    std::string expected_sql{};
    std::string category{};
    std::string created_at{};

    // list_nl_sql_eval_cases writes these six names out in its SELECT, so a field added here must
    // be added there too.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(NlSqlEvalCaseRow, case_id),
            KORVU_FIELD(NlSqlEvalCaseRow, question),
            KORVU_FIELD(NlSqlEvalCaseRow, schema_signature),
            KORVU_FIELD(NlSqlEvalCaseRow, expected_sql),
            KORVU_FIELD(NlSqlEvalCaseRow, category),
            KORVU_FIELD(NlSqlEvalCaseRow, created_at)
        };
    }
    static Result<NlSqlEvalCaseRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<NlSqlEvalCaseRow>(row); }
};

//! A row of `workspace_llm_settings`.
struct WorkspaceLlmSettingsRow {
    std::string workspace_id{};
    std::string adapter_id{};
    std::string accuracy_mode{};
    // Kept as the stored integer; a caller that wants a yes or no has to convert it.
    std::int64_t offline{};
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(WorkspaceLlmSettingsRow, workspace_id),
            KORVU_FIELD(WorkspaceLlmSettingsRow, adapter_id),
            KORVU_FIELD(WorkspaceLlmSettingsRow, accuracy_mode),
            KORVU_FIELD(WorkspaceLlmSettingsRow, offline),
            KORVU_FIELD(WorkspaceLlmSettingsRow, updated_at)
        };
    }
    static Result<WorkspaceLlmSettingsRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<WorkspaceLlmSettingsRow>(row); }
};

//! A row of `workspace_memory_facts`.
struct WorkspaceMemoryFactRow {
    std::int64_t id{};
    std::string workspace_id{};
    std::string scope{};
    std::string key{};
    std::string value_text{};
    // Optional because the column may be NULL; an empty optional is different from an empty
    // string.
    std::optional<std::string> decided_by{};
    std::string evidence_json{};
    // Only carried along: reading a row does not compare this with the clock, so a fact past its
    // time still reads normally.
    std::optional<std::string> expires_at{};
    std::string created_at{};
    std::string updated_at{};

    // The order repeats the member order above; keep the two alike, as the file's column order
    // rule asks.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(WorkspaceMemoryFactRow, id),
            KORVU_FIELD(WorkspaceMemoryFactRow, workspace_id),
            KORVU_FIELD(WorkspaceMemoryFactRow, scope),
            KORVU_FIELD(WorkspaceMemoryFactRow, key),
            KORVU_FIELD(WorkspaceMemoryFactRow, value_text),
            KORVU_FIELD(WorkspaceMemoryFactRow, decided_by),
            KORVU_FIELD(WorkspaceMemoryFactRow, evidence_json),
            KORVU_FIELD(WorkspaceMemoryFactRow, expires_at),
            KORVU_FIELD(WorkspaceMemoryFactRow, created_at),
            KORVU_FIELD(WorkspaceMemoryFactRow, updated_at)
        };
    }
    static Result<WorkspaceMemoryFactRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<WorkspaceMemoryFactRow>(row); }
};

}  // namespace korvu

// Natural-language artifact drafts: what a model drafted from a person's
// stated intent, with the outcome of the person's review.

namespace korvu {

//! A row of `nl_artifact_drafts`.
struct NlArtifactDraftRow {
    std::string draft_id{};
    // The value that list_recent_nl_drafts filters on, compared exactly as stored.
    std::string kind{};
    std::string intent{};
    std::string generated_json{};
    // Optional, like model below, because insert_nl_draft_seed accepts both as absent.
    std::optional<std::string> warnings_json{};
    std::optional<std::string> model{};
    // Starts as "drafted" from insert_nl_draft_seed, and update_nl_draft_outcome lets through only
    // its four fixed words.
    std::string outcome{};
    // The seeding insert does not name this column; update_nl_draft_outcome fills it together with
    // the outcome.
    std::optional<std::string> outcome_at{};
    // Sorts the drafts newest first in list_recent_nl_drafts. It does not move when the outcome
    // changes, so judging an old draft does not bring it to the top.
    std::string created_at{};

    // More depends on this list than on the others: the draft query takes its column list from
    // this type, and the JSON form has the same nine names. A new entry needs a table column of
    // that name, or the SELECT fails.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(NlArtifactDraftRow, draft_id),
            KORVU_FIELD(NlArtifactDraftRow, kind),
            KORVU_FIELD(NlArtifactDraftRow, intent),
            KORVU_FIELD(NlArtifactDraftRow, generated_json),
            KORVU_FIELD(NlArtifactDraftRow, warnings_json),
            KORVU_FIELD(NlArtifactDraftRow, model),
            KORVU_FIELD(NlArtifactDraftRow, outcome),
            KORVU_FIELD(NlArtifactDraftRow, outcome_at),
            KORVU_FIELD(NlArtifactDraftRow, created_at)
        };
    }
    // Reads by name, so it depends on the query's column names and not on their positions.
    static Result<NlArtifactDraftRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<NlArtifactDraftRow>(row); }
};

//! The draft as a JSON object with its nine keys in column order; the JSON
//! texts stay strings and absent values are null.
Json nl_artifact_draft_json(const NlArtifactDraftRow& row);

}  // namespace korvu
