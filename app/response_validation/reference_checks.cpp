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
    //! Aliases of FROM items whose columns are not known (derived tables, CTE
    //! references, table functions): a qualifier naming one is not checked,
    //! even where a schema table has the same name.
    NameSet opaque;
    bool open = false;
};

// One SELECT's scope and the scopes around it, innermost first: a subquery
// in an expression, or a derived table (DuckDB binds those laterally), sees
// the names of every level that encloses it, as SQL resolves them.
struct Level {
    ColumnScope& scope;
    const Level* outer = nullptr;
};

class ColumnChecker {
public:
    explicit ColumnChecker(const ColumnMap& columns) : columns_(columns) {}

    void check_query(const json& node, const NameSet& skipped, const Level* outer) {
        if (!node.is_object()) return;
        NameSet names = skipped;
        for_each_cte(node, [&](const std::string& name, const json& query) {
            if (auto n = normalize_sql_name(name); !n.empty()) names.insert(std::move(n));
            check_query(query, names, outer);
        });
        const std::string_view type = text_at(node, "type");
        if (type == "SELECT_NODE") {
            check_select(node, names, outer);
        } else {
            check_query(member(node, "left"), names, outer);
            check_query(member(node, "right"), names, outer);
            if (const json& children = member(node, "children"); children.is_array())
                for (const auto& child : children) check_query(child, names, outer);
        }
    }

    NameSet& unknown() { return unknown_; }

private:
    void check_select(const json& node, const NameSet& skipped, const Level* outer) {
        ColumnScope scope;
        Level at{scope, outer};
        bind_table_factor(member(node, "from_table"), at, skipped);
        if (const json& items = member(node, "select_list"); items.is_array())
            for (const auto& item : items) check_expr(item, at, skipped, true);
        check_expr(member(node, "where_clause"), at, skipped, true);
        check_expr(member(node, "group_expressions"), at, skipped, false);
        check_expr(member(node, "having"), at, skipped, false);
        check_expr(member(node, "qualify"), at, skipped, false);
    }

    // An item whose columns are not looked up: the scope opens, and its alias
    // names no schema table.
    static void bind_opaque(const json& item, ColumnScope& scope) {
        scope.open = true;
        if (auto alias = normalize_sql_name(text_at(item, "alias")); !alias.empty())
            scope.opaque.insert(std::move(alias));
    }

    void bind_table_factor(const json& item, Level& at, const NameSet& skipped) {
        ColumnScope& scope = at.scope;
        const std::string_view type = text_at(item, "type");
        if (type.empty() || type == "EMPTY") return;
        if (type == "BASE_TABLE") {
            const auto names = table_name_candidates(item);
            for (const auto& n : names)
                if (skipped.contains(n)) {
                    bind_opaque(item, scope);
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
            bind_opaque(item, scope);
        } else if (type == "JOIN") {
            // Comma lists and nested joins alike: an ON condition sees only the
            // items bound before it and its own.
            bind_table_factor(member(item, "left"), at, skipped);
            bind_table_factor(member(item, "right"), at, skipped);
            if (text_at(item, "ref_type") == "REGULAR" && !member(item, "using_columns").is_array()) {
                static const std::set<std::string_view> kWalked = {"INNER", "LEFT", "RIGHT", "OUTER", "SEMI", "ANTI"};
                if (kWalked.contains(text_at(item, "join_type")))
                    check_expr(member(item, "condition"), at, skipped, true);
            }
        } else if (type == "SUBQUERY") {
            // Checked before its own binding: it sees the items to its left,
            // not itself.
            check_query(statement_node(member(item, "subquery")), skipped, &at);
            bind_opaque(item, scope);
        } else if (type == "TABLE_FUNCTION") {
            bind_opaque(item, scope);
            check_expr(member(member(item, "function"), "children"), at, skipped, false);
        } else if (type == "PIVOT") {
            bind_opaque(item, scope);
            bind_table_factor(member(item, "source"), at, skipped);
            check_expr(member(item, "aggregates"), at, skipped, false);
        } else if (type == "EXPRESSION_LIST") {
            bind_opaque(item, scope);
            check_expr(member(item, "values"), at, skipped, false);
        } else {
            bind_opaque(item, scope);
        }
    }

    void check_expr(const json& e, Level& at, const NameSet& skipped, bool bare) {
        if (e.is_array()) {
            for (const auto& v : e) check_expr(v, at, skipped, bare);
            return;
        }
        if (!e.is_object()) return;
        const std::string_view cls = text_at(e, "class");
        if (cls.empty()) {  // a plain holder: CASE arms, ORDER BY entries
            for (const auto& [key, v] : e.items()) check_expr(v, at, skipped, bare);
            return;
        }
        if (cls == "COLUMN_REF") {
            check_column_ref(member(e, "column_names"), at, skipped, bare);
        } else if (cls == "SUBQUERY") {
            check_expr(member(e, "child"), at, skipped, bare);
            check_query(statement_node(member(e, "subquery")), skipped, &at);
        } else if (cls == "WINDOW") {
            // The function's arguments; its OVER parts are not visited.
            for (std::string_view key : {"children", "filter_expr", "offset_expr", "default_expr"})
                check_expr(member(e, key), at, skipped, bare);
        } else if (cls == "FUNCTION") {
            check_expr(member(e, "children"), at, skipped, bare);
            check_expr(member(e, "filter"), at, skipped, bare);
            check_expr(member(e, "order_bys"), at, skipped, false);
        } else if (cls == "OPERATOR" && (text_at(e, "type") == "ARRAY_EXTRACT" || text_at(e, "type") == "ARRAY_SLICE")) {
            const json& children = member(e, "children");
            if (children.is_array())
                for (std::size_t i = 0; i < children.size(); ++i) check_expr(children[i], at, skipped, bare && i == 0);
        } else if (cls == "LAMBDA") {
            // Lambda parameters read like bare columns; only the body's
            // qualified names are checked.
            check_expr(member(e, "expr"), at, skipped, false);
        } else if (cls == "STAR" || cls == "CONSTANT" || cls == "PARAMETER" || cls == "DEFAULT" ||
                   cls == "POSITIONAL_REFERENCE") {
            return;
        } else {
            for (const auto& [key, v] : e.items())
                if (v.is_structured()) check_expr(v, at, skipped, bare);
        }
    }

    void check_column_ref(const json& parts, const Level& at, const NameSet& skipped, bool bare) {
        if (!parts.is_array() || parts.empty()) return;
        auto part = [&](std::size_t i) {
            return parts[i].is_string() ? normalize_sql_name(parts[i].get_ref<const std::string&>()) : std::string();
        };
        if (parts.size() == 1) {
            if (!bare) return;
            if (auto name = part(0); !name.empty()) check_bare_column(name, at);
            return;
        }
        std::string qualifier = part(parts.size() - 2);
        std::string column = part(parts.size() - 1);
        if (qualifier.empty() || column.empty() || skipped.contains(qualifier)) return;
        check_qualified_column(qualifier, column, at);
    }

    bool has_column(std::string_view key, const std::string& column) const {
        auto set = columns_.find(key);
        return set != columns_.end() && set->second.contains(column);
    }

    // The innermost level that binds the qualifier decides; a schema table's
    // own name counts only where no level binds it.
    void check_qualified_column(const std::string& qualifier, const std::string& column, const Level& at) {
        std::string_view key;
        for (const Level* level = &at; level && key.empty(); level = level->outer) {
            if (auto it = level->scope.aliases.find(qualifier); it != level->scope.aliases.end())
                key = it->second;
            else if (level->scope.opaque.contains(qualifier))
                return;
        }
        if (key.empty()) {
            if (!columns_.contains(qualifier)) return;
            key = qualifier;
        }
        if (!has_column(key, column)) unknown_.insert(qualifier + "." + column);
    }

    // Checked only where its own level holds exactly one known table; a name
    // that table lacks may still be an outer level's column (a correlated
    // subquery), so it is unknown only when no enclosing level can hold it.
    void check_bare_column(const std::string& name, const Level& at) {
        if (at.scope.open || at.scope.tables.size() != 1) return;
        if (has_column(*at.scope.tables.begin(), name)) return;
        for (const Level* level = at.outer; level; level = level->outer) {
            if (level->scope.open) return;
            for (const auto& key : level->scope.tables)
                if (has_column(key, name)) return;
        }
        unknown_.insert(name);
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
    checker.check_query(statement_node(statement), NameSet{}, nullptr);
    if (checker.unknown().empty()) return std::nullopt;
    return fmt::format("Unknown column reference(s): {}. Ensure columns exist in the selected schema tables.",
                       join_first(checker.unknown(), 8));
}

}  // namespace korvu
