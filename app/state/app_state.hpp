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

//! The knowledge-base handle, or "Knowledge base not initialized" while the
//! set-up task has not stored it.
Result<std::shared_ptr<KnowledgeBase>> require_kb(AppState& app);

}  // namespace korvu
