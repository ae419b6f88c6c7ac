// The NL-to-SQL evaluation case and result writes.
#include "app/memory/agents/eval_cases.hpp"

namespace korvu {

// Stores evaluation questions with their expected SQL, and the outcome of each attempt at them,
// and renders a case as JSON. A case is keyed by case_id and can be rewritten in place, while
// results are only appended and point back to their case through the case_id they carry.
Json NlSqlEvalCase::to_json() const {
    Json j = Json::object();
    j["case_id"] = case_id;
    j["question"] = question;
    j["schema_signature"] = schema_signature;
    j["expected_sql"] = expected_sql;
    j["category"] = category;
    j["created_at"] = created_at;
    return j;
}

Result<void> upsert_nl_sql_eval_case(const KnowledgeBase& kb, const NlSqlEvalCase& c) {
    auto conn = KORVU_TRY(kb.connection());
    // created_at is left out of the update list, which is what keeps the first insertion time when
    // a case is written again.
    KORVU_TRY(conn->execute(
        "INSERT INTO nl_sql_eval_cases (case_id, question, schema_signature, expected_sql, category, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, datetime('now')) ON CONFLICT(case_id) DO UPDATE SET "
        "question = excluded.question, schema_signature = excluded.schema_signature, "
        "expected_sql = excluded.expected_sql, category = excluded.category",
        c.case_id, c.question, c.schema_signature, c.expected_sql, c.category));
    return {};
}

Result<void> insert_nl_sql_eval_result(const KnowledgeBase& kb, const NlSqlEvalResultRow& r) {
    auto conn = KORVU_TRY(kb.connection());
    // There is no conflict clause, so a stored result is never overwritten by a later one.
    KORVU_TRY(conn->execute(
        "INSERT INTO nl_sql_eval_results (result_id, case_id, run_tag, pass, generated_sql, trace_id, iterations, "
        "dry_run_ok, soft_warnings, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, datetime('now'))",
        r.result_id, r.case_id, r.run_tag, r.pass, r.generated_sql, r.trace_id, r.iterations, r.dry_run_ok,
        r.soft_warnings));
    return {};
}

}  // namespace korvu
