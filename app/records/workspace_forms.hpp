/*
 * Describes command inputs as plain structs whose static record_decl() pairs each JSON key with a
 * pointer to the member that holds it. The shared record code can thus work from the description
 * without an instance or per-type code. The key strings are the outside contract: a member can be
 * renamed freely, but changing a string changes what callers must send. PiiColumnTag takes another
 * route, a RowForm specialization, and PiiScanResult holds a list of those tags.
 */
#pragma once
// Inputs of the question-run, insight, text-artifact, workspace-settings,
// memory-fact, agent-policy and PII commands, and the object form of a stored
// PII tag. Question-run records keep snake_case keys inside `args`; the others
// are camelCase like the command keys around them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/memory/documents/rows.hpp"
#include "app/records/decode.hpp"
#include "app/records/record.hpp"
#include "app/records/row_forms.hpp"
#include "app/records/analytics_row_forms.hpp"

namespace korvu {

//! Argument `args` of `record_question_run`.
struct RecordQuestionRunArgs {
    std::string workspace_id;
    std::string question;
    std::optional<std::string> agent_run_id;
    std::optional<std::string> sql_text;
    std::optional<std::string> evidence_pack_snapshot_id;
    // Being optional keeps an estimate of 0 bytes apart from no estimate at all.
    std::optional<std::int64_t> estimated_bytes;
    std::optional<std::string> status;

    // A member function's body is compiled with the struct complete, so it can name R and take its
    // member pointers. The using-declaration inside it keeps the short name field out of the korvu
    // namespace.
    static constexpr auto record_decl() {
        using records::field;
        using R = RecordQuestionRunArgs;
        return records::record<R>("RecordQuestionRunArgs", field("workspace_id", &R::workspace_id),
                                  field("question", &R::question), field("agent_run_id", &R::agent_run_id),
                                  field("sql_text", &R::sql_text),
                                  field("evidence_pack_snapshot_id", &R::evidence_pack_snapshot_id),
                                  field("estimated_bytes", &R::estimated_bytes), field("status", &R::status));
    }
};

//! Argument `args` of `finalize_question_run`; absent values keep the stored ones.
struct FinalizeQuestionRunArgs {
    std::string question_run_id;
    std::string status;
    // A run that scanned 0 bytes must send 0, since that is a value to store, while none leaves
    // the stored count as it is.
    std::optional<std::int64_t> bytes_scanned;
    std::optional<std::string> error;

    static constexpr auto record_decl() {
        using records::field;
        using R = FinalizeQuestionRunArgs;
        return records::record<R>("FinalizeQuestionRunArgs", field("question_run_id", &R::question_run_id),
                                  field("status", &R::status), field("bytes_scanned", &R::bytes_scanned),
                                  field("error", &R::error));
    }
};

//! Argument `args` of `attach_insight_spec`.
struct AttachInsightSpecArgs {
    std::string question_run_id;
    std::string workspace_id;
    std::optional<std::string> chart_kind;
    // Held as text and not as a Json value, so the record form carries it as one string and leaves
    // its structure to whoever parses it.
    std::string echarts_option_json;
    std::optional<std::string> generated_by;

    static constexpr auto record_decl() {
        using records::field;
        using R = AttachInsightSpecArgs;
        return records::record<R>("AttachInsightSpecArgs", field("question_run_id", &R::question_run_id),
                                  field("workspace_id", &R::workspace_id), field("chart_kind", &R::chart_kind),
                                  field("echarts_option_json", &R::echarts_option_json),
                                  field("generated_by", &R::generated_by));
    }
};

//! Argument `input` of `upsert_workspace_memory_fact`. The scope alone may be
//! left out of the positional form too.
struct WorkspaceMemoryFactUpsertInput {
    std::optional<std::string> scope;
    std::string key;
    std::string value_text;
    std::optional<std::string> decided_by;
    std::optional<std::string> evidence_json;
    std::optional<std::string> expires_at;

    static constexpr auto record_decl() {
        using records::field;
        using R = WorkspaceMemoryFactUpsertInput;
        // Only scope carries defaulted(). The other optional fields, decidedBy, evidenceJson and
        // expiresAt, may be empty but still have to keep their place in the positional form.
        return records::record<R>("WorkspaceMemoryFactUpsertInput", field("scope", &R::scope).defaulted(),
                                  field("key", &R::key), field("valueText", &R::value_text),
                                  field("decidedBy", &R::decided_by), field("evidenceJson", &R::evidence_json),
                                  field("expiresAt", &R::expires_at));
    }
};

//! Argument `input` of `upsert_workspace_llm_settings`.
struct WorkspaceLlmSettingsInput {
    std::string adapter_id;
    std::string accuracy_mode;
    // Has three states: true, false and not given. Test has_value() before reading it, or "not
    // given" is easily mistaken for false.
    std::optional<bool> offline;

    static constexpr auto record_decl() {
        using records::field;
        using R = WorkspaceLlmSettingsInput;
        // The camelCase keys are written out by hand, not derived from the members: adapter_id is
        // tied to "adapterId" only by this line, so a new member needs its own field() entry to
        // become part of the record.
        return records::record<R>("WorkspaceLlmSettingsInput", field("adapterId", &R::adapter_id),
                                  field("accuracyMode", &R::accuracy_mode), field("offline", &R::offline));
    }
};

//! Argument `input` of `upsert_agent_policy`.
struct AgentPolicyUpsertInput {
    std::string policy_id;
    std::string name;
    // One string to this record, like the other members ending in _json; its content is not broken
    // into fields here.
    std::string policy_json;

    static constexpr auto record_decl() {
        using records::field;
        using R = AgentPolicyUpsertInput;
        return records::record<R>("AgentPolicyUpsertInput", field("policyId", &R::policy_id), field("name", &R::name),
                                  field("policyJson", &R::policy_json));
    }
};

//! Argument `input` of `unstructured_ingest_text`.
struct UnstructuredIngestInput {
    std::string artifact_id;
    std::string title;
    std::string mime_type;
    std::string source_uri;
    std::string body_text;
    // The one member that can be absent; the five strings above have no state for "not given" that
    // differs from empty. A limit of 0 is likewise a given value and not the same as none.
    std::optional<records::Usize> max_chunk_chars;

    static constexpr auto record_decl() {
        using records::field;
        using R = UnstructuredIngestInput;
        return records::record<R>("UnstructuredIngestInput", field("artifactId", &R::artifact_id),
                                  field("title", &R::title), field("mimeType", &R::mime_type),
                                  field("sourceUri", &R::source_uri), field("bodyText", &R::body_text),
                                  field("maxChunkChars", &R::max_chunk_chars));
    }
};

//! What `scan_pii` answers and `save_pii_scan` takes back under `scan`.
struct PiiScanResult {
    std::string profile_key;
    std::vector<PiiColumnTag> tagged_columns;
    // Nothing here ties this count to tagged_columns.size(), so code that fills a result has to
    // set both.
    records::Usize total_columns_scanned;

    static constexpr auto record_decl() {
        using records::field;
        using R = PiiScanResult;
        // These keys stay in snake_case like those of the nested tags, so a scan reads the same at
        // both levels.
        return records::record<R>("PiiScanResult", field("profile_key", &R::profile_key),
                                  field("tagged_columns", &R::tagged_columns),
                                  field("total_columns_scanned", &R::total_columns_scanned));
    }
};

}  // namespace korvu

namespace korvu::records {
// A stored tag and an element of a scan: the same nine snake_case keys.
template <>
struct RowForm<::korvu::PiiColumnTag> {
    // The specialization has to be declared before the first use that would instantiate RowForm
    // for this type, so it belongs in the header beside PiiScanResult and not in a source file.
    static constexpr std::string_view name = "PiiColumnTag";
    static constexpr KeyCase keys = KeyCase::Snake;
};
}  // namespace korvu::records
