#include "query_engine/sql/syntax_tree.hpp"

#include <algorithm>

#include "query_engine/sql/parser.hpp"
#include "query_engine/sql/lexer.hpp"

namespace korvu::sql {
namespace {

template <class F>
void walk(const Json& node, F&& visit) {
    if (node.is_object()) {
        visit(node);
        for (const auto& [k, v] : node.items()) walk(v, visit);
    } else if (node.is_array()) {
        for (const auto& v : node) walk(v, visit);
    }
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string text_of(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return (it != obj.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

}  // namespace

std::string rewrite_backticks(std::string_view sql) {
    std::string out;
    out.reserve(sql.size() + 8);
    for_each_sql_span(sql, [&](const Span& span) {
        // An unclosed backtick is left for the parser to report.
        if (span.kind != SpanKind::BacktickName || !span.closed) {
            out.append(span.text);
            return;
        }
        const std::string_view inner = span.text.substr(1, span.text.size() - 2);
        out += '"';
        for (std::size_t i = 0; i < inner.size(); ++i) {
            const char ch = inner[i];
            if (ch == '`') ++i;  // a doubled backtick stands for one
            if (ch == '"') out += '"';
            out += ch;
        }
        out += '"';
    });
    return out;
}

std::vector<TableRef> SyntaxTree::tables() const {
    std::vector<TableRef> refs;
    for (const auto& st : statements)
        walk(st, [&](const Json& node) {
            if (text_of(node, "type") == "BASE_TABLE")
                refs.push_back({text_of(node, "catalog_name"), text_of(node, "schema_name"), text_of(node, "table_name")});
        });
    return refs;
}

std::vector<std::string> SyntaxTree::table_functions() const {
    std::vector<std::string> names;
    for (const auto& st : statements)
        walk(st, [&](const Json& node) {
            if (text_of(node, "type") != "TABLE_FUNCTION") return;
            auto f = node.find("function");
            if (f != node.end() && f->is_object()) names.push_back(lower(text_of(*f, "function_name")));
        });
    return names;
}

Result<SyntaxTree> parse_queries(std::string_view sql) {
    auto parsed = parse_sql(sql);
    if (!parsed) {
        const ParseError& error = parsed.error();
        if (error.kind == ParseErrorKind::NotQuery) return fail("not a query: " + error.message);
        if (error.kind == ParseErrorKind::Unavailable) return fail(error.message);
        return fail("Parser Error: " + error.message);
    }
    SyntaxTree tree;
    for (const auto& st : parsed->statements) tree.statements.emplace_back(Json(st));
    return tree;
}

const std::set<std::string>& default_table_function_allowlist() {
    static const std::set<std::string> names = {"range", "generate_series", "unnest"};
    return names;
}

Result<void> check_read_only_query(std::string_view sql, const std::set<std::string>& allowed) {
    auto tree = KORVU_TRY(parse_queries(rewrite_backticks(sql)));
    if (tree.statements.size() != 1)
        return fail("expected exactly one query, found " + std::to_string(tree.statements.size()));
    for (const auto& f : tree.table_functions())
        if (!allowed.contains(f)) return fail("table function not allowed: " + f);
    return {};
}

}  // namespace korvu::sql
