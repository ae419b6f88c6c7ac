// The column check of a legacy data contract.
#include "app/governance/contract_check.hpp"

#include <map>
#include <optional>

#include <fmt/format.h>

#include "app/memory/sqlite/row_json.hpp"
#include "app/records/json_text.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

// What the check needs to know of one schema column. Nullable starts as true, so a column whose
// schema does not say counts as allowing nulls and breaks a not-null expectation.
struct SchemaColumn {
    std::string data_type;  //!< lower case; empty when the schema gives none
    bool nullable = true;
};

// Gives an empty string when the value is not an object, the key is missing or its value is not
// text, so callers can read a name before checking the shape of what holds it.
std::string lower_text_of(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return (it != object.end() && it->is_string()) ? unicode_lower(it->get<std::string>()) : std::string();
}

// Enters each column under two lower-case keys, its bare name and table.column. Tables orders and
// users, both with a column id, give "id" (from orders, when listed first), "orders.id" and
// "users.id". Parts of the wrong shape are skipped, and a schema that cannot be read gives an
// empty table, so every expected column is then reported missing.
std::map<std::string, SchemaColumn> column_table(std::string_view schema_json) {
    std::map<std::string, SchemaColumn> table;
    auto parsed = parse_outside_json(schema_json);
    if (!parsed || !parsed->is_object()) return table;
    auto tables = parsed->find("tables");
    if (tables == parsed->end() || !tables->is_array()) return table;
    for (const auto& t : *tables) {
        const std::string table_name = lower_text_of(t, "name");
        if (!t.is_object()) continue;
        auto columns = t.find("columns");
        if (columns == t.end() || !columns->is_array()) continue;
        for (const auto& c : *columns) {
            SchemaColumn column{lower_text_of(c, "data_type"), true};
            if (c.is_object()) {
                auto n = c.find("nullable");
                if (n != c.end() && n->is_boolean()) column.nullable = n->get<bool>();
            }
            const std::string name = lower_text_of(c, "name");
            // A bare name keeps its first table's column; a qualified one is unique
            // unless a table repeats, where the later entry wins.
            table.emplace(name, column);
            table[table_name + "." + name] = column;
        }
    }
    return table;
}

}  // namespace

ContractCheckResult check_contract_against_schema(const DataContractRow& row, std::string_view schema_json) {
    ContractCheckResult result;
    result.contract_id = row.contract_id;
    auto expectations = records::decode_text<std::vector<ColumnExpectation>>(row.column_expectations_json);
    // Leaves before `passed` is computed, so the result keeps its default and has no violations.
    if (!expectations || expectations->empty()) return result;
    const auto columns = column_table(schema_json);
    for (const auto& e : *expectations) {
        // Both sides are lowered, so Orders.ID finds orders.id; the messages keep the contract's
        // own spelling.
        auto found = columns.find(unicode_lower(e.column));
        if (found == columns.end()) {
            result.violations.push_back(
                {"missing_column", e.column, fmt::format("Expected column '{}' not found in schema", e.column)});
            // Without a column there is no type or nullability to compare, so a missing column
            // gives one violation only.
            continue;
        }
        const SchemaColumn& c = found->second;
        if (e.expected_type) {
            const std::string expected = unicode_lower(*e.expected_type);
            // Either text may contain the other: expected "varchar" accepts "varchar(20)", and the
            // reverse holds too. An empty schema type is contained in any text, so an unknown type
            // is no mismatch.
            if (c.data_type.find(expected) == std::string::npos && expected.find(c.data_type) == std::string::npos)
                result.violations.push_back({"type_mismatch", e.column,
                                             fmt::format("Column '{}': expected type '{}', found '{}'", e.column,
                                                         *e.expected_type, c.data_type)});
        }
        // Only an explicit false demands NOT NULL; an unset expectation or true accepts both kinds
        // of column.
        if (e.nullable == false && c.nullable)
            result.violations.push_back(
                {"nullability_violation", e.column,
                 fmt::format("Column '{}' must be NOT NULL per contract but schema allows nulls", e.column)});
    }
    result.passed = result.violations.empty();
    return result;
}

Json serialize_data_contract_row(const DataContractRow& row) { return rows_json::object(row, false); }

std::string serialize_contract_violations(const std::vector<ContractViolation>& violations) {
    return to_json_text(records::encode(violations));
}

}  // namespace korvu
