#pragma once
// The application's shared state: six parts, each a shared pointer to a value
// behind its own mutex. The pointers are never replaced, only the values.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state/guarded.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

class QueryEngine;
class KnowledgeBase;
struct QueryExecutionJob;

//! What the page needs to know about the data source it works on.
struct AnalyticalSession {
    std::uint64_t epoch = 0;                       //!< raised by every engine installation
    std::int64_t updated_at_ms = 0;
    std::optional<std::string> engine_kind;
    std::string schema_signature;                  //!< SHA-256 of the schema's compact JSON, or ""
    std::vector<std::string> table_names;
    std::optional<std::string> active_profile_key;
    std::optional<std::string> active_label;

    Json to_json() const;
};

//! The BigQuery settings of the engine last configured or activated.
struct BigQueryConfig {
    std::string project_id;
    std::string dataset_id;
    std::string service_account_key;
};

struct AppState {
    SharedPart<std::shared_ptr<QueryEngine>> engine;
    SharedPart<std::map<std::string, std::shared_ptr<QueryEngine>>> engine_cache;
    SharedPart<std::shared_ptr<KnowledgeBase>> kb;
    SharedPart<std::map<std::string, std::shared_ptr<QueryExecutionJob>>> query_jobs;
    SharedPart<AnalyticalSession> session;
    SharedPart<std::optional<BigQueryConfig>> bigquery_config;

    //! Fresh state: every part empty, the session at epoch 0 stamped now.
    static std::shared_ptr<AppState> create();
};

//! What a command answers while the set-up task has not stored the knowledge
//! base: "Knowledge base not initialized", or "Database not initialized" for
//! the commands that have always answered that.
enum class KbMissing { knowledge_base, database };

//! The text a missing knowledge base answers, for code that holds a handle
//! copied earlier (an agent tool's call) rather than the slot.
std::string kb_missing_text(KbMissing missing = KbMissing::knowledge_base);

//! The knowledge-base slot, held for as long as this guard lives.
using KbLock = Guarded<std::shared_ptr<KnowledgeBase>>::Guard;

//! The handle copied out of its slot, which is let go at once: the body may
//! then run a query, user code or a remote call without holding it.
Result<std::shared_ptr<KnowledgeBase>> require_kb(AppState& app, KbMissing missing = KbMissing::knowledge_base);

//! The slot held with a handle in it, for a body whose steps must not
//! interleave with another command's; it holds no query or remote call.
Result<KbLock> lock_kb(AppState& app, KbMissing missing = KbMissing::knowledge_base);
//! As above on the slot alone, for code handed the slot without the state.
Result<KbLock> lock_kb(Guarded<std::shared_ptr<KnowledgeBase>>& slot, KbMissing missing = KbMissing::knowledge_base);

}  // namespace korvu
