#pragma once
// A conversation about the connected data becomes an answer that carries
// read-only SQL in fenced blocks: the prompt gathers the workspace's business
// context, a schema pruned to the question and a short server-side memory;
// every answer passes the SQL guard, a rejected one is asked again once with
// the guard's feedback, and two rejections end in a labelled template query.
//
//   llm::SqlGenerationRequest req{.messages = msgs, .schema = share_schema(schema_json)};
//   auto answer = llm::llm_generate_sql(app, llm_state, req);
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/llm/routing.hpp"
#include "app/records/llm_forms.hpp"
#include "app/records/schema_value.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {
class StopSignal;
struct AppState;
struct LlmState;
class KnowledgeBase;
}  // namespace korvu

namespace korvu::llm {

// --- Schema evidence (the builder is handed in) ------------------------------

//! A catalog dataset as the evidence builder sees it.
struct EvidenceCatalogEntry {
    std::string dataset_id;
    std::string name;
    std::string layer;
    std::string sink_uri;
    std::optional<std::string> engine_table_binding;
};

//! What the evidence builder is asked; inputs the SQL prompt does not use
//! (embedding hints and the like) stay with the builder's own defaults.
struct EvidenceRequest {
    std::string query;
    SharedSchema schema;  //!< the question's schema as read once; none when its text is empty
    std::vector<EvidenceCatalogEntry> catalog;
    std::set<std::string> semantic_tables;
    std::map<std::string, std::string> synonyms;  //!< lower-cased term -> canonical name
};

//! The builder's result: shown to the model as the schema and kept as the
//! evidence pack snapshot.
struct EvidencePack {
    std::string query;
    Json nodes = Json::array();
    Json edges = Json::array();
    std::string pruned_schema_json;
    std::string schema_summary;
    std::vector<std::string> dropped_tables;

    //! The six fields in order, as stored in the snapshot.
    Json to_json() const;
};

using EvidenceBuilder = std::function<EvidencePack(const EvidenceRequest&)>;

//! Up to 200 catalog datasets of every layer, newest first; none when the
//! listing fails.
std::vector<EvidenceCatalogEntry> catalog_for_evidence(const KnowledgeBase& kb);

//! Keeps every table: the pruned schema is the schema text itself.
EvidencePack keep_every_table(const EvidenceRequest& request);

//! The neighbours SQL generation calls that another part of the system owns.
struct SqlGenerationSeams {
    EvidenceBuilder build_evidence = keep_every_table;
};

//! "eps_sql_{unix ns}_{8 hex}": the random tail keeps two calls in one clock
//! tick from sharing a row.
std::string new_sql_snapshot_id();

// --- Business context ---------------------------------------------------------

struct SqlBusinessContext {
    std::string text;                             //!< the prompt section, possibly empty
    std::map<std::string, std::string> synonyms;  //!< lower-cased term -> canonical (later wins)
    std::set<std::string> semantic_tables;        //!< join sides and entity bindings
};

//! The two prompts that carry the context word it slightly differently: the
//! reasoning loop's generator has no usage line under the semantic model and
//! puts the policy rule after the tagged columns.
enum class ContextLayout { Generation, Reasoning };

//! Glossary, the agent-discovered model of `signature` and its semantic layer.
//! A failing read leaves its block out; this never fails.
SqlBusinessContext build_sql_business_context(const KnowledgeBase& kb, std::string_view signature,
                                              ContextLayout layout = ContextLayout::Generation);

// --- Conversation memory ------------------------------------------------------

//! "{session}:{provider}:{model}", provider and model lower-cased.
std::string sql_memory_session_key(std::string_view session_id, const LlmConfig& config);
//! The configured history length, clamped to 2..50.
std::size_t sql_memory_max_messages(const LlmConfig& config);
//! The configured lifetime in seconds, clamped to 60..86400.
std::int64_t sql_memory_ttl_seconds(const LlmConfig& config);

//! The messages to send: the stored turns plus the latest user turn (cut to
//! 4000 characters), last N; `messages` unchanged when reuse is off, there is
//! no knowledge base, or no live readable row.
std::vector<ChatMessage> resume_sql_conversation(const KnowledgeBase* kb, std::string_view session_id,
                                                 const LlmConfig& config, std::string_view signature,
                                                 const std::vector<ChatMessage>& messages);
//! Stores the last N turns of `sent` plus the answer (cut to 4000 characters).
//! Failures are swallowed.
void record_sql_conversation(const KnowledgeBase* kb, std::string_view session_id, const LlmConfig& config,
                             std::string_view signature, const std::vector<ChatMessage>& sent,
                             std::string_view answer);

// --- Generation -----------------------------------------------------------------

struct SqlGenerationRequest {
    std::vector<ChatMessage> messages;  //!< oldest first
    SharedSchema schema;                //!< the active connection's schema JSON, read once where it arrived
    std::optional<std::string> decomposition_plan;
    std::optional<std::string> analysis_mode;
    std::optional<bool> compact_schema;  //!< absent or true: the pruned schema
    //! The messages are the whole conversation as its reader saw it: the
    //! core's own memory neither adds turns to them nor records them.
    bool history_from_page = false;
    //! Receives the first attempt's answer piece by piece while the model
    //! writes it; a retry's answer only comes back whole.
    std::function<void(std::string_view)> on_delta = nullptr;
    //! When raised, the generation ends with the model call's stopped error:
    //! no further attempt, no stand-in query, nothing kept in the memory.
    const StopSignal* stop = nullptr;
};

//! The log name of a mode: "Auto", "BasicSql", "AdvancedSql", "MlAnalytics".
std::string_view analysis_mode_log_name(AnalysisMode mode);

//! The content of the last message whose role is "user" in any ASCII case.
std::string last_user_question(const std::vector<ChatMessage>& messages);

//! The whole system prompt of one generation.
std::string build_sql_system_prompt(std::string_view prompt_schema, std::string_view engine_notes,
                                    std::string_view business_context, std::string_view plan_section,
                                    std::string_view mode_contract, bool full_chart_registry);

//! The accepted answer, trimmed; or the model's error, or the validation error.
Result<std::string> llm_generate_sql(AppState& app, LlmState& state, const SqlGenerationRequest& request,
                                     const SqlGenerationSeams& seams = {});

// --- Streaming --------------------------------------------------------------------

//! The answer in pieces of at most 18 characters, each ending at a line feed,
//! at the limit or at the end; joined they give the answer back.
std::vector<std::string> chunk_sql_stream(std::string_view answer);

}  // namespace korvu::llm
