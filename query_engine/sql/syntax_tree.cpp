#include "query_engine/sql/syntax_tree.hpp"

#include <algorithm>

#include "query_engine/duckdb/session.hpp"
#include "query_engine/sql/lexer.hpp"

namespace korvu::sql {
namespace {

// One parser session for the process: it reads no files and holds no tables.
Result<std::shared_ptr<duck::Session>> parser_session() {
    static std::mutex mu;
    static std::shared_ptr<duck::Session> session;
    std::lock_guard lk(mu);
    if (!session) {
        auto s = KORVU_TRY(duck::Session::open());
        KORVU_TRY_VOID(s->lock());
        session = std::move(s);
    }
    return session;
}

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
    auto session = KORVU_TRY(parser_session());
    auto r = KORVU_TRY(session->run("SELECT json_serialize_sql(" + duck::quote_literal(sql) + ")"));
    if (r.rows.empty() || !r.rows[0][0].is_string()) return fail("the parser gave no answer");
    Json doc = Json::parse(r.rows[0][0].get<std::string>(), nullptr, false);
    if (doc.is_discarded()) return fail("the parser's answer is not JSON");
    if (doc.value("error", false)) {
        std::string type = doc.value("error_type", "");
        std::string message = doc.value("error_message", "");
        if (type == "parser") return fail("Parser Error: " + message);
        return fail("not a query: " + message);
    }
    SyntaxTree tree;
    for (auto& st : doc["statements"]) tree.statements.push_back(std::move(st));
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
