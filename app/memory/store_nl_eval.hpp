#pragma once
// The stored NL-to-SQL evaluation cases.
#include <string>
#include <tuple>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/sqlite/row.hpp"
#include "app/util/result.hpp"

namespace korvu {

//! A row of `nl_sql_eval_cases`, all six columns as text.
struct NlSqlEvalCaseRow {
    std::string case_id{};
    std::string question{};
    std::string schema_signature{};
    std::string expected_sql{};
    std::string category{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(NlSqlEvalCaseRow, case_id),
            KORVU_FIELD(NlSqlEvalCaseRow, question),
            KORVU_FIELD(NlSqlEvalCaseRow, schema_signature),
            KORVU_FIELD(NlSqlEvalCaseRow, expected_sql),
            KORVU_FIELD(NlSqlEvalCaseRow, category),
            KORVU_FIELD(NlSqlEvalCaseRow, created_at)
        };
    }
    static Result<NlSqlEvalCaseRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<NlSqlEvalCaseRow>(row); }
};

//! Every case, oldest first; cases of the same second in the database's order.
Result<std::vector<NlSqlEvalCaseRow>> list_nl_sql_eval_cases(const KnowledgeBase& kb);

}  // namespace korvu
