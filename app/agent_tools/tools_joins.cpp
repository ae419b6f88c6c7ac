// Join suggestions: the joins a person registered in the semantic layer of
// this exact schema text, and column names the two tables share.
#include <fmt/format.h>

#include "app/agent_tools/tool_frame.hpp"
#include "app/memory/semantic/layer.hpp"
#include "app/records/forms_profile.hpp"
#include "app/records/json_text.hpp"
#include "app/records/record.hpp"
#include "common/digest.hpp"
#include "common/text.hpp"

namespace korvu::tools {
namespace {

// Appends to out, so two schema entries with the same table name pool their columns. Entries that
// are not objects or lack a string name are skipped, and a missing or non-array "columns" leaves
// out as it was. suggest_join_keys relies on this: an empty list is its sign that a table could
// not be used.
void table_column_names(const Json& table, std::vector<std::string>& out) {
    auto it = table.find("columns");
    if (it == table.end() || !it->is_array()) return;
    for (const auto& c : *it)
        if (c.is_object())
            if (auto n = c.find("name"); n != c.end() && n->is_string()) out.push_back(n->get<std::string>());
}

// Pairs columns by name alone; declared types play no part. Table names must match exactly, case
// included, while column names are compared without regard to ASCII case. Left columns ID and name
// against right columns id and total give one suggestion, for ID.
Result<Json> suggest_join_keys(const std::string& schema_json, const std::string& left, const std::string& right) {
    auto read = parse_outside_json(schema_json);
    if (!read) return fail(fmt::format("invalid schema_json: {}", read.error().message()));
    Json schema = std::move(*read);
    auto tables = schema.is_object() ? schema.find("tables") : schema.end();
    // The end test has to come before tables is dereferenced, because a document that is not an
    // object yields schema.end() above.
    if (!schema.is_object() || tables == schema.end() || !tables->is_array()) return fail("schema_json has no tables");
    std::vector<std::string> left_cols, right_cols;
    for (const auto& t : *tables) {
        if (!t.is_object()) continue;
        std::string name;
        if (auto n = t.find("name"); n != t.end() && n->is_string()) name = n->get<std::string>();
        if (name == left) table_column_names(t, left_cols);
        else if (name == right) table_column_names(t, right_cols);
    }
    // An empty list can mean that the table is absent or that it has no readable column names;
    // both end in this error. Tables that have columns but share none give an empty array instead,
    // which is a success.
    if (left_cols.empty() || right_cols.empty())
        return fail(fmt::format("Could not find columns for one or both tables (left={}, right={})", left, right));
    Json out = Json::array();
    // Suggestions come out in the order of the left table's columns.
    for (const auto& l : left_cols)
        for (const auto& r : right_cols)
            if (ascii_lower(l) == ascii_lower(r)) {
                Json s = Json::object();
                s["kind"] = "name_overlap";
                s["column"] = l;
                s["confidence"] = 0.6;
                s["sql_hint"] = fmt::format("ON a.{} = b.{}", l, l);
                out.push_back(std::move(s));
                // One suggestion per left column is enough: with right columns id and ID, a left
                // id is reported once, for the first match.
                break;
            }
    return out;
}

// Gathers registered joins first and name overlaps second, and returns both lists side by side. A
// registered join does not suppress an overlap on the same columns, so one pair can appear in each
// list.
Result<ToolOutput> join_suggest(const ToolCall& call) {
    auto schema = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "schema_json"));
    auto left = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "left_table"));
    auto right = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "right_table"));
    // Stays an empty array when no layer can be loaded or none of its joins links the two tables,
    // so "suggestions" is present in the reply either way.
    Json registered = Json::array();
    // A semantic layer that cannot be read leaves only the heuristic.
    if (auto layer = load_semantic_layer(*call.kb, sha256_hex(schema))) {
        // The schema text is hashed as received, so even a change of whitespace gives another
        // digest and another lookup. Table names are compared here in lower case, unlike the exact
        // match in suggest_join_keys.
        const std::string l = ascii_lower(left), r = ascii_lower(right);
        for (const auto& j : layer->joins) {
            const bool forward = ascii_lower(j.left_table) == l && ascii_lower(j.right_table) == r;
            // A join may be stored the other way round from the question. With orders.customer_id
            // to customers.id registered and left=customers, right=orders, forward is false and
            // reverse is true.
            const bool reverse = ascii_lower(j.left_table) == r && ascii_lower(j.right_table) == l;
            if (!forward && !reverse) continue;
            Json s = Json::object();
            // Tables and keys must be swapped together so that left in the answer is the caller's
            // left. The reversed example gives left customers.id and right orders.customer_id.
            // Names are written as the layer spells them, not as the caller did.
            s["left_table"] = forward ? j.left_table : j.right_table;
            s["left_key"] = forward ? j.left_key : j.right_key;
            s["right_table"] = forward ? j.right_table : j.left_table;
            s["right_key"] = forward ? j.right_key : j.left_key;
            s["cardinality"] = j.cardinality;
            s["source"] = "semantic_join";
            s["confidence"] = 0.95;
            registered.push_back(std::move(s));
        }
    }
    // A failure here ends the call even if registered joins were found, so both tables need
    // columns in the schema text.
    auto heuristic = KORVU_TRY(suggest_join_keys(schema, left, right));
    // The sizes are taken before the arrays are moved into out; read afterwards they would no
    // longer describe the lists.
    const auto reg = static_cast<std::int64_t>(registered.size()), heu = static_cast<std::int64_t>(heuristic.size());
    Json out = Json::object();
    out["suggestions"] = std::move(registered);
    out["heuristic_fallback"] = std::move(heuristic);
    Json summary = Json::object();
    summary["registered"] = reg;
    summary["heuristic"] = heu;
    summary["suggestion_count"] = reg + heu;
    // One registered match is enough for the higher confidence. One registered join and two
    // overlaps give suggestion_count 3 and 0.9; the same overlaps alone give 2 and 0.55.
    return tool_output(out, call.tool_name, std::move(summary), reg > 0 ? 0.9 : 0.55,
                       reg > 0 ? "Matched semantic_join(s); heuristic overlap attached as fallback"
                               : "No registered semantic_join; heuristic column-name overlap");
}

// The column's role from its declared type and its name.
Result<std::string> classify_schema_column(const std::string& schema_json, const std::string& table,
                                           const std::string& column) {
    Json schema = parse_outside_json_or_discarded(schema_json);
    // A parse failure arrives as a discarded value rather than an error, so it is tested before
    // anything is looked up.
    if (schema.is_discarded()) return fail("invalid schema_json");
    auto tables = schema.is_object() ? schema.find("tables") : schema.end();
    if (!schema.is_object() || tables == schema.end() || !tables->is_array()) return fail("schema has no tables");
    // Gives an empty string for anything without a usable name, so malformed entries fall through
    // the searches below instead of raising a type error.
    auto name_of = [](const Json& v) {
        if (!v.is_object()) return std::string();
        auto n = v.find("name");
        return n != v.end() && n->is_string() ? n->get<std::string>() : std::string();
    };
    // found and col point into schema, which must stay alive and unmodified until the function
    // returns.
    const Json* found = nullptr;
    for (const auto& t : *tables)
        if (name_of(t) == table) {
            found = &t;
            break;
        }
    if (!found) return fail(fmt::format("table {} not found in schema", table));
    const Json* col = nullptr;
    if (auto cols = found->find("columns"); cols != found->end() && cols->is_array())
        for (const auto& c : *cols)
            if (name_of(c) == column) {
                col = &c;
                break;
            }
    if (!col) return fail(fmt::format("column {} not found on table {}", column, table));
    // Stays empty when the column declares no type; then the name alone can still make it a
    // timestamp, and otherwise it ends as a dimension.
    std::string type;
    if (col->is_object()) {
        // data_type takes precedence. Once that key exists dataType is not consulted, even if
        // data_type holds something other than a string.
        if (auto t = col->find("data_type"); t != col->end()) type = t->is_string() ? t->get<std::string>() : "";
        else if (auto d = col->find("dataType"); d != col->end() && d->is_string()) type = d->get<std::string>();
    }
    const std::string t = unicode_lower(type), n = unicode_lower(column);
    auto has = [](const std::string& s, const char* part) { return s.find(part) != std::string::npos; };
    // The time test runs before the numeric one because time columns are often stored as numbers:
    // event_time of type BIGINT becomes timestamp, not metric. "date" is looked for in the type
    // alone, so updated_count of type INT passes on and becomes metric.
    if (has(t, "timestamp") || has(t, "date") || has(n, "time")) return std::string("timestamp");
    if (has(t, "int") || has(t, "float") || has(t, "double") || has(t, "decimal")) return std::string("metric");
    return std::string("dimension");
}

// Stored column profiles are not merged yet: no store read for them exists,
// so the answer is the schema heuristic alone.
Result<ToolOutput> profile_column(const ToolCall& call) {
    auto schema = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "schema_json"));
    auto table = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "table"));
    auto column = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "column"));
    // The column must exist in the schema text; an unknown table or column ends the call here,
    // before a stored profile is looked up.
    auto role = KORVU_TRY(classify_schema_column(schema, table, column));
    Json out = Json::object();
    out["table"] = table;
    out["column"] = column;
    out["role_hint"] = role;
    out["notes"] = Json::array({"Heuristic from schema JSON; merged sampled profile when available (Phase 2)."});
    // A stored profile of exactly this schema text adds the column's statistics;
    // anything missing or unreadable on that way leaves the heuristic alone.
    bool merged = false;
    // The knowledge base is optional in this arm, hence the null test. The payload is checked
    // twice, first that the read succeeded and then that it holds a value, before it is decoded.
    if (call.kb)
        if (auto payload = call.kb->get_data_profile_for_signature(sha256_hex(schema)); payload && *payload)
            if (auto profile = records::decode_text<records::DataProfile>(**payload))
                for (const auto& t : profile->tables) {
                    // Table and column names must match exactly. The search ends at the first
                    // table with this name, whether or not the column was found in it.
                    if (t.name != table) continue;
                    for (const auto& c : t.columns)
                        if (c.name == column) {
                            out["data_profile"] = records::encode(c);
                            merged = true;
                            break;
                        }
                    break;
                }
    Json summary = Json::object();
    summary["table"] = table;
    summary["column"] = column;
    summary["role_hint"] = role;
    summary["merged_data_profile"] = merged;
    // merged is set where the column statistics are attached, so the higher confidence goes with a
    // reply that carries data_profile. A profile lacking this column still answers with 0.55.
    if (merged)
        return tool_output(out, call.tool_name, std::move(summary), 0.78,
                           "Schema heuristics + persisted data profile column stats");
    return tool_output(out, call.tool_name, std::move(summary), 0.55, "Column role inferred from declared data types and naming");
}

}  // namespace

// The arms have internal linkage, so these registrations are how code outside reaches them.
void add_join_tools(std::function<void(std::string, ToolArm)> add) {
    add("join.suggest", join_suggest);
    add("profile.column", profile_column);
}

}  // namespace korvu::tools
