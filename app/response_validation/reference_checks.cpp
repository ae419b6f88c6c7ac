// DuckDB's tree, as the walks below read it: a query node is SELECT_NODE,
// SET_OPERATION_NODE or RECURSIVE_CTE_NODE (both with sides), any of them with
// a `cte_map` of its WITH clause; parentheses, TABLE and VALUES arrive already
// rewritten into those. FROM items are BASE_TABLE, SUBQUERY, JOIN (comma lists
// and nested joins alike), TABLE_FUNCTION (UNNEST too), PIVOT (UNPIVOT too) and
// EXPRESSION_LIST (VALUES). IN, EXISTS, ANY and scalar subqueries are all
// SUBQUERY expressions.
#include "app/response_validation/reference_checks.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace korvu {
namespace {

using nlohmann::json;
using NameSet = std::set<std::string, std::less<>>;

// Keys are looked up as string views: compared with a const char*, every
// step of the map's search would measure the key again.
const json& member(const json& obj, std::string_view key) {
    static const json kNull;
    if (!obj.is_object()) return kNull;
    auto it = obj.find(key);
    return it == obj.end() ? kNull : *it;
}

std::string_view text_at(const json& obj, std::string_view key) {
    const json& v = member(obj, key);
    return v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view();
}

std::string_view after_last_dot(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// The query node of a SUBQUERY item or expression, or of a CTE entry.
const json& statement_node(const json& statement) { return member(statement, "node"); }

// Lookup names of a plain table: the dotted name, normalised, then its last
// part. DuckDB hands the parts unquoted, so "sales"."orders" reads sales.orders.
std::vector<std::string> table_name_candidates(const json& table) {
    std::string dotted;
    for (std::string_view key : {"catalog_name", "schema_name", "table_name"}) {
        std::string_view part = text_at(table, key);
        if (part.empty()) continue;
        if (!dotted.empty()) dotted += '.';
        dotted += part;
    }
    std::vector<std::string> names;
    std::string full = normalize_sql_name(dotted);
    if (full.empty()) return names;
    std::string short_name(after_last_dot(full));
    names.push_back(std::move(full));
    if (!short_name.empty()) names.push_back(std::move(short_name));
    return names;
}

template <class F>
void for_each_cte(const json& node, F&& visit) {
    const json& map = member(member(node, "cte_map"), "map");
    if (!map.is_array()) return;
    for (const auto& entry : map) {
        const json& key = member(entry, "key");
        visit(key.is_string() ? key.get_ref<const std::string&>() : std::string(),
              statement_node(member(member(entry, "value"), "query")));
    }
}

// ---- tables --------------------------------------------------------------

struct TableRefs {
    std::vector<std::string> referenced;  // order of first appearance
    NameSet seen;
    NameSet ctes;

    void add(std::string name) {
        if (seen.insert(name).second) referenced.push_back(std::move(name));
    }
};

void collect_table_factor_refs(const json& item, TableRefs& refs);

void collect_query_table_refs(const json& node, TableRefs& refs) {
    if (!node.is_object()) return;
    for_each_cte(node, [&](const std::string& name, const json& query) {
        if (auto n = normalize_sql_name(name); !n.empty()) refs.ctes.insert(std::move(n));
        collect_query_table_refs(query, refs);
    });
    const std::string_view type = text_at(node, "type");
    if (type == "SELECT_NODE") {
        collect_table_factor_refs(member(node, "from_table"), refs);
    } else {
        // Set operations and recursive CTEs: the sides in order.
        collect_query_table_refs(member(node, "left"), refs);
        collect_query_table_refs(member(node, "right"), refs);
        if (const json& children = member(node, "children"); children.is_array())
            for (const auto& child : children) collect_query_table_refs(child, refs);
    }
}

void collect_table_factor_refs(const json& item, TableRefs& refs) {
    const std::string_view type = text_at(item, "type");
    if (type == "BASE_TABLE") {
        for (auto& name : table_name_candidates(item)) refs.add(std::move(name));
    } else if (type == "SUBQUERY") {
        collect_query_table_refs(statement_node(member(item, "subquery")), refs);
    } else if (type == "JOIN") {
        collect_table_factor_refs(member(item, "left"), refs);
        collect_table_factor_refs(member(item, "right"), refs);
    }
    // Table functions, UNNEST, PIVOT, UNPIVOT and VALUES name no table here.
}

// ---- columns -------------------------------------------------------------

struct ColumnScope {
    std::map<std::string, std::string, std::less<>> aliases;  // name -> table key
    NameSet tables;
    bool open = false;
};

class ColumnChecker {
public:
    explicit ColumnChecker(const ColumnMap& columns) : columns_(columns) {}

    void check_query(const json& node, const NameSet& skipped) {
        if (!node.is_object()) return;
        NameSet names = skipped;
        for_each_cte(node, [&](const std::string& name, const json& query) {
            if (auto n = normalize_sql_name(name); !n.empty()) names.insert(std::move(n));
            check_query(query, names);
        });
        const std::string_view type = text_at(node, "type");
        if (type == "SELECT_NODE") {
            check_select(node, names);
        } else {
            check_query(member(node, "left"), names);
            check_query(member(node, "right"), names);
            if (const json& children = member(node, "children"); children.is_array())
                for (const auto& child : children) check_query(child, names);
        }
    }

    NameSet& unknown() { return unknown_; }

private:
    void check_select(const json& node, const NameSet& skipped) {
        ColumnScope scope;
        bind_table_factor(member(node, "from_table"), scope, skipped);
        if (const json& items = member(node, "select_list"); items.is_array())
            for (const auto& item : items) check_expr(item, scope, skipped, true);
        check_expr(member(node, "where_clause"), scope, skipped, true);
        check_expr(member(node, "group_expressions"), scope, skipped, false);
        check_expr(member(node, "having"), scope, skipped, false);
        check_expr(member(node, "qualify"), scope, skipped, false);
    }

    void bind_table_factor(const json& item, ColumnScope& scope, const NameSet& skipped) {
        const std::string_view type = text_at(item, "type");
        if (type.empty() || type == "EMPTY") return;
        if (type == "BASE_TABLE") {
            const auto names = table_name_candidates(item);
            for (const auto& n : names)
                if (skipped.contains(n)) {
                    scope.open = true;
                    return;
                }
            for (const auto& n : names) {
                if (!columns_.contains(n)) continue;
                scope.tables.insert(n);
                if (auto alias = normalize_sql_name(text_at(item, "alias")); !alias.empty()) scope.aliases[alias] = n;
                scope.aliases[std::string(after_last_dot(n))] = n;
                for (const auto& other : names) scope.aliases[other] = n;
                return;
            }
            scope.open = true;
        } else if (type == "JOIN") {
            // Comma lists and nested joins alike: an ON condition sees only the
            // items bound before it and its own.
            bind_table_factor(member(item, "left"), scope, skipped);
            bind_table_factor(member(item, "right"), scope, skipped);
            if (text_at(item, "ref_type") == "REGULAR" && !member(item, "using_columns").is_array()) {
                static const std::set<std::string_view> kWalked = {"INNER", "LEFT", "RIGHT", "OUTER", "SEMI", "ANTI"};
                if (kWalked.contains(text_at(item, "join_type")))
                    check_expr(member(item, "condition"), scope, skipped, true);
            }
        } else if (type == "SUBQUERY") {
            scope.open = true;
            check_query(statement_node(member(item, "subquery")), skipped);
        } else if (type == "TABLE_FUNCTION") {
            scope.open = true;
            check_expr(member(member(item, "function"), "children"), scope, skipped, false);
        } else if (type == "PIVOT") {
            scope.open = true;
            bind_table_factor(member(item, "source"), scope, skipped);
            check_expr(member(item, "aggregates"), scope, skipped, false);
        } else if (type == "EXPRESSION_LIST") {
            scope.open = true;
            check_expr(member(item, "values"), scope, skipped, false);
        } else {
            scope.open = true;
        }
    }

    void check_expr(const json& e, ColumnScope& scope, const NameSet& skipped, bool bare) {
        if (e.is_array()) {
            for (const auto& v : e) check_expr(v, scope, skipped, bare);
            return;
        }
        if (!e.is_object()) return;
        const std::string_view cls = text_at(e, "class");
        if (cls.empty()) {  // a plain holder: CASE arms, ORDER BY entries
            for (const auto& [key, v] : e.items()) check_expr(v, scope, skipped, bare);
            return;
        }
        if (cls == "COLUMN_REF") {
            check_column_ref(member(e, "column_names"), scope, skipped, bare);
        } else if (cls == "SUBQUERY") {
            check_expr(member(e, "child"), scope, skipped, bare);
            check_query(statement_node(member(e, "subquery")), skipped);
        } else if (cls == "WINDOW") {
            // The function's arguments; its OVER parts are not visited.
            for (std::string_view key : {"children", "filter_expr", "offset_expr", "default_expr"})
                check_expr(member(e, key), scope, skipped, bare);
        } else if (cls == "FUNCTION") {
            check_expr(member(e, "children"), scope, skipped, bare);
            check_expr(member(e, "filter"), scope, skipped, bare);
            check_expr(member(e, "order_bys"), scope, skipped, false);
        } else if (cls == "OPERATOR" && (text_at(e, "type") == "ARRAY_EXTRACT" || text_at(e, "type") == "ARRAY_SLICE")) {
            const json& children = member(e, "children");
            if (children.is_array())
                for (std::size_t i = 0; i < children.size(); ++i) check_expr(children[i], scope, skipped, bare && i == 0);
        } else if (cls == "LAMBDA") {
            // Lambda parameters read like bare columns; only the body's
            // qualified names are checked.
            check_expr(member(e, "expr"), scope, skipped, false);
        } else if (cls == "STAR" || cls == "CONSTANT" || cls == "PARAMETER" || cls == "DEFAULT" ||
                   cls == "POSITIONAL_REFERENCE") {
            return;
        } else {
            for (const auto& [key, v] : e.items())
                if (v.is_structured()) check_expr(v, scope, skipped, bare);
        }
    }

    void check_column_ref(const json& parts, ColumnScope& scope, const NameSet& skipped, bool bare) {
        if (!parts.is_array() || parts.empty()) return;
        auto part = [&](std::size_t i) {
            return parts[i].is_string() ? normalize_sql_name(parts[i].get_ref<const std::string&>()) : std::string();
        };
        if (parts.size() == 1) {
            if (!bare) return;
            if (auto name = part(0); !name.empty()) check_bare_column(name, scope);
            return;
        }
        std::string qualifier = part(parts.size() - 2);
        std::string column = part(parts.size() - 1);
        if (qualifier.empty() || column.empty() || skipped.contains(qualifier)) return;
        check_qualified_column(qualifier, column, scope);
    }

    void check_qualified_column(const std::string& qualifier, const std::string& column, const ColumnScope& scope) {
        std::string_view key;
        if (auto it = scope.aliases.find(qualifier); it != scope.aliases.end())
            key = it->second;
        else if (columns_.contains(qualifier))
            key = qualifier;
        else
            return;
        auto set = columns_.find(key);
        if (set == columns_.end() || !set->second.contains(column)) unknown_.insert(qualifier + "." + column);
    }

    void check_bare_column(const std::string& name, const ColumnScope& scope) {
        if (scope.open || scope.tables.size() != 1) return;
        auto set = columns_.find(*scope.tables.begin());
        if (set == columns_.end() || !set->second.contains(name)) unknown_.insert(name);
    }

    const ColumnMap& columns_;
    NameSet unknown_;
};

std::string join_first(const NameSet& names, std::size_t limit) {
    std::vector<std::string_view> first;
    for (const auto& n : names) {
        if (first.size() == limit) break;
        first.push_back(n);
    }
    return fmt::format("{}", fmt::join(first, ", "));
}

}  // namespace

std::optional<std::string> check_table_references(const json& statement, const NameSet& known_tables) {
    TableRefs refs;
    collect_query_table_refs(statement_node(statement), refs);
    std::vector<std::string_view> unknown;
    for (const auto& name : refs.referenced)
        if (!refs.ctes.contains(name) && !known_tables.contains(name)) unknown.push_back(name);
    if (unknown.empty()) return std::nullopt;
    return fmt::format("Unknown table reference(s): {}. Known schema tables include: {}", fmt::join(unknown, ", "),
                       join_first(known_tables, 8));
}

std::optional<std::string> check_column_references(const json& statement, const ColumnMap& columns) {
    ColumnChecker checker(columns);
    checker.check_query(statement_node(statement), NameSet{});
    if (checker.unknown().empty()) return std::nullopt;
    return fmt::format("Unknown column reference(s): {}. Ensure columns exist in the selected schema tables.",
                       join_first(checker.unknown(), 8));
}

}  // namespace korvu
