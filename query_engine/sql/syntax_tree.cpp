/*
 * Turns SQL text into parser trees, collects names from those trees and decides whether a text is
 * one acceptable query. The check is a pipeline: backticks are rewritten, the result is parsed,
 * the statement count is tested, then the collected names are compared with an allowlist and with
 * the refused families. The collectors share one recursive walk and lower-case function names, so
 * the comparisons can be plain equality against lower-case lists. Failures come back as Result
 * errors whose text carries the reason.
 */
#include "query_engine/sql/syntax_tree.hpp"

#include <algorithm>
#include <initializer_list>

#include "query_engine/sql/parser.hpp"
#include "query_engine/sql/lexer.hpp"

namespace korvu::sql {
namespace {

// Visits an object before its children, and descends whatever the visitor did, so names inside
// subqueries or function arguments are reached at any depth. Scalars end the recursion. The
// visitor is handed down as the same object, so what it captures accumulates over the whole tree.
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
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
    // and bytes above 127 are negative where char is signed.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A missing key and a value that is not text both read as "", so callers can compare the result
// without testing the node's shape first.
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
        // Cuts off the two enclosing backticks, which is why unclosed spans have to be turned away
        // above.
        const std::string_view inner = span.text.substr(1, span.text.size() - 2);
        out += '"';
        // Undoubles backticks and doubles double quotes, since a lone double quote would end the
        // new identifier early. The name `a``b"c` comes out as "a`b""c".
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
            // A field the node lacks becomes an empty string in the TableRef. Repeats are kept: a
            // table joined to itself gives two entries.
            if (text_of(node, "type") == "BASE_TABLE")
                refs.push_back({text_of(node, "catalog_name"), text_of(node, "schema_name"), text_of(node, "table_name")});
        });
    return refs;
}

std::vector<std::string> SyntaxTree::table_functions() const {
    std::vector<std::string> names;
    for (const auto& st : statements)
        walk(st, [&](const Json& node) {
            // This return ends the visit of one node, not the walk, so the children are still
            // searched for nested table functions.
            if (text_of(node, "type") != "TABLE_FUNCTION") return;
            auto f = node.find("function");
            if (f != node.end() && f->is_object()) names.push_back(lower(text_of(*f, "function_name")));
        });
    return names;
}

std::vector<std::string> SyntaxTree::functions() const {
    std::vector<std::string> names;
    for (const auto& st : statements)
        walk(st, [&](const Json& node) {
            // Function, aggregate and window nodes name their function here;
            // a table function's call node sits below its TABLE_FUNCTION node.
            if (auto f = node.find("function_name"); f != node.end() && f->is_string())
                names.push_back(lower(f->get<std::string>()));
        });
    return names;
}

Result<SyntaxTree> parse_queries(std::string_view sql) {
    auto parsed = parse_sql(sql);
    if (!parsed) {
        const ParseError& error = parsed.error();
        // The prefix tells the causes apart: valid SQL of the wrong sort, a parser that could not
        // be used (message passed on bare), and a syntax error.
        if (error.kind == ParseErrorKind::NotQuery) return fail("not a query: " + error.message);
        if (error.kind == ParseErrorKind::Unavailable) return fail(error.message);
        return fail("Parser Error: " + error.message);
    }
    SyntaxTree tree;
    for (const auto& st : parsed->statements) tree.statements.emplace_back(Json(st));
    return tree;
}

const std::set<std::string>& default_table_function_allowlist() {
    // Built once on the first call, and the reference stays valid afterwards. Entries must be
    // lower case to match what table_functions() returns.
    static const std::set<std::string> names = {"range", "generate_series", "unnest"};
    return names;
}

// Scans the families in order, exact names before prefixes, and the first match supplies the
// reason. "lo_import" is caught by the prefix "lo_", while "lower" passes because the prefix
// includes the underscore; "loread" and "lowrite" are therefore listed by name. The returned view
// points at a string literal, so it outlives the call.
std::optional<std::string_view> refused_server_function(std::string_view name) {
    struct Family {
        std::initializer_list<std::string_view> names;
        std::initializer_list<std::string_view> prefixes;
        std::string_view why;
    };
    static const Family families[] = {
        {{"pg_read_file", "pg_read_binary_file", "pg_stat_file", "pg_logdir_ls"}, {"pg_ls_", "pg_file_"},
         "it reads or writes the database server's files"},
        {{"loread", "lowrite"}, {"lo_"}, "it works on large objects, which reach the database server's files"},
        {{"set_config", "pg_reload_conf"}, {}, "it changes the database server's settings"},
        {{"pg_terminate_backend", "pg_cancel_backend", "pg_signal_backend", "pg_promote", "pg_rotate_logfile",
          "pg_log_backend_memory_contexts"},
         {},
         "it signals database server processes"},
        {{}, {"pg_advisory", "pg_try_advisory"}, "it takes locks that outlive the query"},
        {{"pg_switch_wal", "pg_switch_xlog", "pg_create_restore_point", "pg_backup_start", "pg_backup_stop",
          "pg_start_backup", "pg_stop_backup", "pg_wal_replay_pause", "pg_wal_replay_resume"},
         {"pg_logical_", "pg_replication_", "pg_create_physical_replication_slot",
          "pg_create_logical_replication_slot", "pg_drop_replication_slot", "pg_copy_"},
         "it controls replication or the write-ahead log"},
        {{}, {"dblink"}, "it connects to other databases"},
        // Its argument is SQL that runs unseen by any check.
        {{}, {"query_to_xml"}, "it runs SQL text of its own"},
    };
    for (const auto& family : families) {
        for (auto n : family.names)
            if (name == n) return family.why;
        for (auto p : family.prefixes)
            if (name.starts_with(p)) return family.why;
    }
    return std::nullopt;
}

Result<void> check_read_only_query(std::string_view sql, const std::set<std::string>& allowed) {
    auto tree = KORVU_TRY(parse_queries(rewrite_backticks(sql)));
    // A count of zero is refused as well as two or more; "SELECT 1; SELECT 2" fails with "found
    // 2".
    if (tree.statements.size() != 1)
        return fail("expected exactly one query, found " + std::to_string(tree.statements.size()));
    for (const auto& f : tree.table_functions())
        if (!allowed.contains(f)) return fail("table function not allowed: " + f);
    // This second pass also covers the call nodes below TABLE_FUNCTION nodes, so adding a refused
    // name such as "dblink" to the allowlist does not let it through.
    for (const auto& f : tree.functions())
        if (auto why = refused_server_function(f)) return fail("function " + f + " is not allowed: " + std::string(*why));
    return {};
}

}  // namespace korvu::sql
