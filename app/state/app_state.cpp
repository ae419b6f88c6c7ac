/*
 * Builds the process's shared state and gives commands two ways to reach the knowledge base: a
 * copied handle or a held lock. Both turn an empty slot into an error text, so a caller that gets
 * a value has a non-null handle.
 */
#include "app/state/app_state.hpp"

#include "app/util/time.hpp"

namespace korvu {

Json AnalyticalSession::to_json() const {
    Json j = Json::object();
    j["epoch"] = epoch;
    j["updatedAtMs"] = updated_at_ms;
    // Unset optionals are written as null, so the keys are present in every answer.
    j["engineKind"] = engine_kind ? Json(*engine_kind) : Json(nullptr);
    j["schemaSignature"] = schema_signature;
    j["tableNames"] = table_names;
    j["activeProfileKey"] = active_profile_key ? Json(*active_profile_key) : Json(nullptr);
    j["activeLabel"] = active_label ? Json(*active_label) : Json(nullptr);
    return j;
}

std::shared_ptr<AppState> AppState::create() {
    auto s = std::make_shared<AppState>();
    s->engine = std::make_shared<Guarded<std::shared_ptr<QueryEngine>>>();
    s->engine_cache = std::make_shared<Guarded<std::map<std::string, std::shared_ptr<QueryEngine>>>>();
    s->kb = std::make_shared<Guarded<std::shared_ptr<KnowledgeBase>>>();
    s->query_jobs = std::make_shared<Guarded<std::map<std::string, std::shared_ptr<QueryExecutionJob>>>>();
    AnalyticalSession session;
    session.updated_at_ms = unix_millis_now();
    s->session = std::make_shared<Guarded<AnalyticalSession>>(std::move(session));
    s->bigquery_config = std::make_shared<Guarded<std::optional<BigQueryConfig>>>();
    return s;
}

std::string kb_missing_text(KbMissing missing) {
    return missing == KbMissing::database ? "Database not initialized" : "Knowledge base not initialized";
}

Result<std::shared_ptr<KnowledgeBase>> require_kb(AppState& app, KbMissing missing) {
    auto handle = app.kb->snapshot();
    if (!handle) return fail(kb_missing_text(missing));
    return handle;
}

Result<KbLock> lock_kb(Guarded<std::shared_ptr<KnowledgeBase>>& slot, KbMissing missing) {
    // The check runs under the lock that is returned, so the handle cannot be swapped in between.
    // The mutex is not recursive: calling require_kb on the same slot while holding this guard
    // would deadlock. On failure the guard is released on return.
    auto held = slot.lock();
    if (!*held) return fail(kb_missing_text(missing));
    return held;
}

Result<KbLock> lock_kb(AppState& app, KbMissing missing) { return lock_kb(*app.kb, missing); }

}  // namespace korvu
