/*
 * Hands engine results and schemas to the record encoders for a JSON value or compact text; only
 * the schema answer is edited afterwards, to add its warnings.
 */
#include "app/execution/query_forms.hpp"

#include "app/records/engine_forms.hpp"

namespace korvu {

Json query_result_json(const QueryResult& result) { return records::encode(result); }

std::string query_result_text(const QueryResult& result) { return records::to_text(result); }

Json capped_result_json(const CappedResultText& answer) { return Json::parse(answer.json); }

Json schema_info_json(const SchemaInfo& schema) { return records::encode(schema); }

std::string schema_answer_text(const SchemaInfo& schema) {
    std::string text = records::to_text(schema);
    if (schema.warnings.empty()) return text;
    text.pop_back();  // the form's closing brace
    // With one warning "w", {"tables":[]} ends up as {"tables":[],"warnings":["w"]}; without
    // warnings the key is absent.
    text += ",\"warnings\":[";
    for (std::size_t i = 0; i < schema.warnings.size(); ++i) {
        if (i) text += ',';
        append_json_string(text, schema.warnings[i]);
    }
    text += "]}";
    return text;
}

}  // namespace korvu
