// NL-to-SQL evaluation cases.
#include "app/memory/llm/evaluations.hpp"

namespace korvu {

Result<std::vector<NlSqlEvalCaseRow>> list_nl_sql_eval_cases(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.connection());
    // The six selected names match the fields of NlSqlEvalCaseRow, which reads them by name;
    // change both together.
    return conn->query<NlSqlEvalCaseRow>(
        "SELECT case_id, question, schema_signature, expected_sql, category, created_at\n"
        "             FROM nl_sql_eval_cases ORDER BY created_at");
}

}  // namespace korvu
