#include "app/execution/query_forms.hpp"

#include "app/records/engine_forms.hpp"

namespace korvu {

Json query_result_json(const QueryResult& result) { return records::encode(result); }

Json capped_result_json(const CappedResultText& answer) { return Json::parse(answer.json); }

Json schema_info_json(const SchemaInfo& schema) { return records::encode(schema); }

}  // namespace korvu
