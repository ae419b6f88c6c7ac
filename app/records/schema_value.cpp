#include "app/records/schema_value.hpp"

namespace korvu {
namespace {

std::optional<std::string> text_member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::string_view SchemaValue::engine_kind_text() const {
    return engine_kind.is_string() ? std::string_view(engine_kind.get_ref<const std::string&>()) : std::string_view();
}

SchemaValue schema_value_from_json(Json document) {
    SchemaValue value;
    if (!document.is_object()) return value;
    value.readable = true;
    if (auto kind = document.find("engine_kind"); kind != document.end()) value.engine_kind = *kind;
    if (auto list = document.find("tables"); list != document.end() && list->is_array()) {
        value.tables.reserve(list->size());
        for (const Json& entry : *list) {
            if (!entry.is_object()) continue;
            SchemaTableValue table{text_member(entry, "name"), text_member(entry, "description"), {}};
            if (auto columns = entry.find("columns"); columns != entry.end() && columns->is_array()) {
                table.columns.reserve(columns->size());
                for (const Json& column : *columns)
                    if (column.is_object())
                        table.columns.push_back({text_member(column, "name"), text_member(column, "data_type"),
                                                 text_member(column, "description"), text_member(column, "raw_data_type")});
            }
            value.tables.push_back(std::move(table));
        }
    }
    value.document = std::move(document);
    return value;
}

SchemaValue read_schema_value(std::string text) {
    SchemaValue value;
    // The depth scan before a plain parse: the guarded parser's callback on
    // every value costs a third of the parse on thousands of columns.
    if (!json_nests_deeper_than(text, kMaxOutsideJsonDepth)) {
        Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
        if (!parsed.is_discarded()) value = schema_value_from_json(std::move(parsed));
    }
    value.text = std::move(text);
    return value;
}

}  // namespace korvu
