#pragma once
// JSON forms of the engine records the commands answer with, and of the
// knowledge-base rows of query execution.
#include "app/memory/analytics/rows.hpp"
#include "app/memory/workspaces/rows.hpp"
#include "app/records/row_forms.hpp"
#include "app/records/analytics_row_forms.hpp"
#include "common/json.hpp"
#include "query_engine/engine.hpp"

namespace korvu {

//! {"columns":[...],"rows":[[...]],"row_count":n}
Json query_result_json(const QueryResult& result);
//! The same form as compact text, written straight from the rows: a 10,000-row
//! answer built as a JSON value first cost more than reading it.
std::string query_result_text(const QueryResult& result);
//! The JSON value of a capped answer text (its keys and order kept).
Json capped_result_json(const CappedResultText& answer);
//! {"tables":[{"name","columns":[{"name","data_type","nullable","raw_data_type","normalized_type"}]}],
//! "engine_kind"} with "engine_kind" left out when absent.
Json schema_info_json(const SchemaInfo& schema);
//! The schema command's answer as compact text: the schema's form, then
//! "warnings" (the tables left out) when there are any. Written directly: on
//! thousands of tables a JSON value built and dumped cost more than the read.
std::string schema_answer_text(const SchemaInfo& schema);

}  // namespace korvu

namespace korvu::records {
template <>
struct RowForm<::korvu::ConnectionProfileRow> {
    static constexpr std::string_view name = "ConnectionProfileRow";
    static constexpr KeyCase keys = KeyCase::Snake;
};
template <>
struct RowForm<::korvu::QueryJobAuditRow> {
    static constexpr std::string_view name = "QueryJobAuditRow";
    static constexpr KeyCase keys = KeyCase::Snake;
};
template <>
struct RowForm<::korvu::QueryJobCheckpointRow> {
    static constexpr std::string_view name = "QueryJobCheckpointRow";
    static constexpr KeyCase keys = KeyCase::Snake;
};
}  // namespace korvu::records
