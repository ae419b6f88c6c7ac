#include "app/execution/query_forms.hpp"

namespace korvu {

Json query_result_json(const QueryResult& result) {
    Json out = Json::object();
    out["columns"] = result.columns;
    Json rows = Json::array();
    for (const auto& row : result.rows) rows.push_back(Json(row));
    out["rows"] = std::move(rows);
    out["row_count"] = result.row_count;
    return out;
}

Json schema_info_json(const SchemaInfo& schema) {
    Json tables = Json::array();
    for (const auto& t : schema.tables) {
        Json columns = Json::array();
        for (const auto& c : t.columns) {
            Json col = Json::object();
            col["name"] = c.name;
            col["data_type"] = c.data_type;
            col["nullable"] = c.nullable;
            col["raw_data_type"] = c.raw_data_type ? Json(*c.raw_data_type) : Json(nullptr);
            col["normalized_type"] = c.normalized_type ? Json(*c.normalized_type) : Json(nullptr);
            columns.push_back(std::move(col));
        }
        Json table = Json::object();
        table["name"] = t.name;
        table["columns"] = std::move(columns);
        tables.push_back(std::move(table));
    }
    Json out = Json::object();
    out["tables"] = std::move(tables);
    if (schema.engine_kind) out["engine_kind"] = *schema.engine_kind;
    return out;
}

}  // namespace korvu
