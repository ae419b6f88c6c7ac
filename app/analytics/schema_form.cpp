#include "app/analytics/schema_form.hpp"

#include "app/records/json_text.hpp"
#include "app/records/record.hpp"
#include "app/util/column_types.hpp"

namespace korvu::analytics {

namespace {

// Private mirrors of the engine's records, so that the reading rules live
// here without declaring the engine's own types for the whole program.
struct ColumnDoc {
    std::string name;
    std::string data_type;
    bool nullable = true;
    std::optional<std::string> raw_data_type;
    std::optional<std::string> normalized_type;
    static constexpr auto record_decl() {
        using records::field;
        return records::record<ColumnDoc>("ColumnInfo", field("name", &ColumnDoc::name),
                                          field("data_type", &ColumnDoc::data_type),
                                          field("nullable", &ColumnDoc::nullable),
                                          field("raw_data_type", &ColumnDoc::raw_data_type),
                                          field("normalized_type", &ColumnDoc::normalized_type));
    }
};

struct TableDoc {
    std::string name;
    std::vector<ColumnDoc> columns;
    static constexpr auto record_decl() {
        using records::field;
        return records::record<TableDoc>("TableInfo", field("name", &TableDoc::name),
                                         field("columns", &TableDoc::columns));
    }
};

struct SchemaDoc {
    std::optional<std::string> engine_kind;
    std::vector<TableDoc> tables;
    static constexpr auto record_decl() {
        using records::field;
        return records::record<SchemaDoc>("SchemaInfo", field("engine_kind", &SchemaDoc::engine_kind),
                                          field("tables", &SchemaDoc::tables));
    }
};

}  // namespace

Json schema_info_to_json(const SchemaInfo& schema) {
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

Result<SchemaInfo> read_schema_info(std::string_view text) {
    auto doc = records::decode_text<SchemaDoc>(text);
    if (!doc) return fail(doc.error());
    SchemaInfo out;
    out.engine_kind = doc->engine_kind;
    for (auto& t : doc->tables) {
        TableInfo table{std::move(t.name), {}};
        for (auto& c : t.columns)
            table.columns.push_back(ColumnInfo{std::move(c.name), std::move(c.data_type), c.nullable,
                                               std::move(c.raw_data_type), std::move(c.normalized_type)});
        out.tables.push_back(std::move(table));
    }
    return out;
}

void normalize_schema_types(SchemaInfo& schema) {
    for (auto& t : schema.tables)
        for (auto& c : t.columns) {
            if (!c.raw_data_type) c.raw_data_type = c.data_type;
            c.normalized_type = normalized_type_name(*c.raw_data_type);
        }
}

}  // namespace korvu::analytics
