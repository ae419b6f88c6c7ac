#pragma once
// The NL-to-SQL evaluation: cases (a question with the SQL expected for it)
// and the scored results of running them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/llm/rows.hpp"
#include "app/memory/llm/evaluations.hpp"
#include "app/records/answer_forms.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

//! A question with the SQL expected for it.
struct NlSqlEvalCase {
    std::string case_id;
    std::string question;
    std::string schema_signature;
    std::string expected_sql;
    std::string category;
    std::string created_at;

    Json to_json() const;
};

//! Inserts the case, or replaces the texts of the stored one; its
//! `created_at` stays. The case's own `created_at` is not stored.
Result<void> upsert_nl_sql_eval_case(const KnowledgeBase& kb, const NlSqlEvalCase& c);
//! Inserts one result row stamped now (the record's `created_at` is not used).
Result<void> insert_nl_sql_eval_result(const KnowledgeBase& kb, const NlSqlEvalResultRow& r);

}  // namespace korvu
