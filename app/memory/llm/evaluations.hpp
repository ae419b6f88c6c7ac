#pragma once
// The stored NL-to-SQL evaluation cases.
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/llm/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! Every case, oldest first; cases of the same second in the database's order.
Result<std::vector<NlSqlEvalCaseRow>> list_nl_sql_eval_cases(const KnowledgeBase& kb);

}  // namespace korvu
