// The keys each record accepts, spelled and ordered exactly (the order is the
// array form's too), and the name its type errors expect. A key renamed,
// re-cased or moved in a declaration shows here.
#include <gtest/gtest.h>

#include <functional>

#include "app/records/agent_requests.hpp"
#include "app/records/analysis_requests.hpp"
#include "app/records/draft_forms.hpp"
#include "app/records/drift_forms.hpp"
#include "app/records/identity_forms.hpp"
#include "app/records/input_forms.hpp"
#include "app/records/lakehouse_forms.hpp"
#include "app/records/llm_forms.hpp"
#include "app/records/operator_forms.hpp"
#include "app/records/pipeline_forms.hpp"
#include "app/records/registry_forms.hpp"

namespace korvu::records {
namespace {

// Compares what each record's Decoder reports about itself with lists written out by hand. key_set
// gathers the two answers, the name used in type errors and the accepted keys, into one KeySet,
// and the tests walk tables of these. The first table checks name and keys, a shorter list after
// it checks names alone, and the last test adds one more key list, more names and the drift kinds
// read through decode. Nothing is shared between the tests, so a new record needs just a new row.
struct KeySet {
    // Held as an owned string and compared whole, including the leading word struct.
    std::string expected;
    // These are views, not copies: the text behind them must outlive the call that returned them,
    // because the rows are compared after the whole table has been built. The literals in the
    // expected rows meet this by lasting for the whole program.
    std::vector<std::string_view> keys;
};

// T is named explicitly by the caller, since no argument could supply it. Both values come from
// static functions of Decoder<T>, so no record is built and no JSON is read.
template <class T>
KeySet key_set() {
    return {Decoder<T>::expected(), Decoder<T>::keys()};
}

TEST(KeySets, EachRecordsKeysInFieldOrder) {
    // One table line: what the decoder reports, then the bare record name, then the expected keys
    // in field order. The name leaves out the struct prefix, which is added at the comparison.
    struct Row {
        KeySet actual;
        const char* name;
        std::vector<std::string_view> keys;
    };
    // Spelling follows each record's own wire form, so camel case such as riskTier and snake case
    // such as base_url both occur and must not be evened out. The name can differ from the C++
    // type: EvalCaseInput reports itself as NlSqlEvalCase, and that is the text its errors carry.
    const std::vector<Row> rows = {
        {key_set<PolicyCheckInput>(), "PolicyCheckInput", {"policySourceJson", "kind", "riskTier", "owner"}},
        {key_set<LlmConfig>(), "LlmConfig",
         {"provider", "base_url", "model", "api_key", "planner_model", "daily_budget_usd", "budget_alert_threshold",
          "per_query_max_tokens", "per_session_max_calls", "enforce_budget_hard_limit", "enable_prompt_cache",
          "prompt_cache_ttl_seconds", "enable_context_reuse", "context_reuse_ttl_seconds",
          "context_reuse_max_messages", "enable_model_routing"}},
        {key_set<GlueCatalogConfigInput>(), "GlueCatalogConfigInput",
         {"region", "access_key_id", "secret_access_key", "session_token", "endpoint", "catalog_id"}},
        {key_set<CustomerExecutorPollInput>(), "CustomerExecutorPollInput",
         {"baseUrl", "jobId", "pollPath", "bearerToken", "timeoutSecs"}},
        {key_set<UnifiedProposalListFilter>(), "UnifiedProposalListFilter", {"status", "kind", "riskTier", "owner", "limit"}},
        {key_set<UnifiedProposalReviseInput>(), "UnifiedProposalReviseInput",
         {"proposalId", "beforeJson", "proposedJson", "afterPreviewJson", "criticReasonsJson", "costPreviewJson"}},
        {key_set<UnifiedProposalDecisionInput>(), "UnifiedProposalDecisionInput",
         {"proposalId", "status", "decidedBy", "rejectionCategory", "rejectionReasonText", "revisionIndex"}},
        {key_set<MappingDraftContext>(), "MappingDraftContext",
         {"source_dataset_id", "target_dataset_id", "source_layer", "target_layer", "source_columns", "target_columns"}},
        {key_set<SemanticModelEntity>(), "SemanticModelEntity",
         {"name", "table", "grain", "candidate_measures", "candidate_dimensions"}},
        {key_set<PipelineDraftContext>(), "PipelineDraftContext",
         {"dialect_note", "available_datasets", "sink_profiles", "schema_json", "engine_kind", "datasets", "sinks",
          "pinned_tables", "sample_rows", "run_targets"}},
        {key_set<PipelineDraftDatasetRef>(), "PipelineDraftDatasetRef",
         {"dataset_id", "name", "layer", "sink_uri", "table_format", "engine_table_binding"}},
        {key_set<Phase0BenchmarkRequest>(), "Phase0BenchmarkRequest",
         {"suite", "scenario", "metric_name", "metric_value", "metric_unit", "success"}},
        {key_set<EvalCaseInput>(), "NlSqlEvalCase",
         {"case_id", "question", "schema_signature", "expected_sql", "category", "created_at"}},
        {key_set<AgentEditStepPlanRequest>(), "AgentEditStepPlanRequest",
         {"run_id", "step_index", "title", "input_json", "reset_from_step"}},
        {key_set<AdvancedForecastRequest>(), "AdvancedForecastRequest", {"query", "lane", "columns", "rows", "horizon"}},
        {key_set<LenientClaims>(), "LenientClaims",
         {"sub", "email", "name", "given_name", "nickname", "preferred_username", "nonce"}},
        // Records whose type errors the Part names, beside their keys.
        {key_set<PipelineDraftSinkProfile>(), "PipelineDraftSinkProfile", {"id", "kind", "uri_prefix", "note"}},
        {key_set<PipelineDraftSampleTable>(), "PipelineDraftSampleTable", {"table", "columns", "rows"}},
        {key_set<PipelineDraftRunTarget>(), "PipelineDraftRunTarget", {"id", "kind", "name"}},
        {key_set<WrangleDraftContext>(), "WrangleDraftContext", {"dataset_id", "columns"}},
        {key_set<DqRuleDraftContext>(), "DqRuleDraftContext", {"table", "columns", "dialect_note"}},
        {key_set<PipelinePlannerOutput>(), "PipelinePlannerOutput", {"chosen_tables", "chosen_dataset_ids", "intent"}},
        {key_set<ChatMessage>(), "ChatMessage", {"role", "content"}},
        {key_set<ReplanDecision>(), "ReplanDecision", {"replan", "reasoning", "inject_steps"}},
        {key_set<PlannedToolCall>(), "PlannedToolCall", {"tool", "rationale", "input_overrides"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.actual.expected, std::string("struct ") + row.name);
        // Vector equality checks length, spelling and position together. Swapping kind and
        // riskTier in a declaration fails here although the set of keys is unchanged, because the
        // array form assigns elements by position.
        EXPECT_EQ(row.actual.keys, row.keys) << row.name;
    }
    // For these records just the error name is pinned; their keys are fetched by key_set but not
    // compared, so a key change in one of them passes this loop.
    for (const auto& [actual, name] : std::vector<std::pair<KeySet, const char*>>{
             {key_set<SemanticModelPayload>(), "SemanticModelPayload"},
             {key_set<SemanticRelationship>(), "SemanticRelationship"},
             {key_set<DecompositionPlan>(), "DecompositionPlan"},
             {key_set<DecompositionStep>(), "DecompositionStep"},
             {key_set<StoredTokens>(), "StoredTokens"},
             {key_set<RawTokenResponse>(), "RawTokenResponse"},
         })
        EXPECT_EQ(actual.expected, std::string("struct ") + name);
}

// Three checks share this test: the full key order of the suggestion draft, the error names of
// further records, and the closed set of drift kinds with the message for a kind outside it.
TEST(KeySets, SuggestionDraftsDriftKindsAndStoredDocuments) {
    // The parentheses around the expected vector are needed: the preprocessor would otherwise
    // split the macro's arguments at the commas inside the braces.
    EXPECT_EQ(key_set<DqRuleSuggestionDraft>().keys,
              (std::vector<std::string_view>{"id", "dataset_id", "table_name", "column_name", "expectation", "confidence",
                                             "rationale", "rule_json", "suggested_name", "suggested_severity"}));
    for (const auto& [actual, name] : std::vector<std::pair<KeySet, const char*>>{
             {key_set<DqRuleSuggestionDraft>(), "DqRuleSuggestionDraft"},
             {key_set<PolicyDocument>(), "PolicyDocument"},
             {key_set<ColumnDrift>(), "ColumnDrift"},
             {key_set<GlueCatalogConfig>(), "GlueCatalogConfig"},
             {key_set<AdvancedForecastRequest>(), "AdvancedForecastRequest"},
         })
        EXPECT_EQ(actual.expected, std::string("struct ") + name);
    // The tail shared by both unknown-kind messages. It lists the five accepted spellings in a
    // fixed order, so adding, renaming or reordering a kind means changing this text too.
    const char* listed =
        "expected one of `added_column`, `dropped_column`, `type_changed`, `added_table`, `dropped_table`";
    struct Case {
        const char* kind;
        std::string error;  // empty: reads
    };
    // Matching is exact: Added_column differs from an accepted kind in one capital letter and is
    // refused just like the unrelated renamed_column. The message repeats the input as it was
    // given. The first part is wrapped in std::string because two character pointers cannot be
    // joined with +.
    for (const auto& c : {Case{"dropped_table", ""}, Case{"Added_column", std::string("unknown variant `Added_column`, ") + listed},
                          Case{"renamed_column", std::string("unknown variant `renamed_column`, ") + listed}}) {
        // Table, column and kind are enough for a read. The same column value goes with each kind,
        // so kind is the one thing that varies between the cases.
        auto r = decode<ColumnDrift>(Json{{"table", "t"}, {"column", "*"}, {"kind", c.kind}});
        // A successful read is turned into an empty string, so one comparison covers both
        // directions: a bad kind that reads and a good kind that fails both show up as a
        // difference.
        EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.kind;
    }
}

}  // namespace
}  // namespace korvu::records
