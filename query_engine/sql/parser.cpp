#include "query_engine/sql/parser.hpp"

#include <duckdb.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "query_engine/sql/syntax_tree.hpp"

namespace korvu::sql {
namespace {

// Idle connections kept for reuse; a burst beyond this opens more and closes
// them again on return.
constexpr std::size_t kIdleParsers = 8;

struct Parser {
    duckdb_connection conn = nullptr;
    duckdb_prepared_statement serialize = nullptr;
    duckdb_prepared_statement deparse = nullptr;  //!< prepared on first use
    ~Parser() {
        if (serialize) duckdb_destroy_prepare(&serialize);
        if (deparse) duckdb_destroy_prepare(&deparse);
        if (conn) duckdb_disconnect(&conn);
    }
};

class ParserPool {
public:
    //! Never destroyed: threads may still parse while the process exits.
    static ParserPool& instance() {
        static ParserPool* pool = new ParserPool();
        return *pool;
    }

    std::expected<std::unique_ptr<Parser>, std::string> acquire() {
        {
            std::lock_guard lk(mu_);
            if (!open_error_.empty()) return std::unexpected(open_error_);
            if (!idle_.empty()) {
                auto p = std::move(idle_.back());
                idle_.pop_back();
                return p;
            }
        }
        auto p = std::make_unique<Parser>();
        if (duckdb_connect(db_, &p->conn) != DuckDBSuccess) return std::unexpected(std::string("cannot connect"));
        // The argument is typed: the serializer refuses an untyped parameter.
        const char* text = "SELECT json_serialize_sql($1::VARCHAR, skip_null := true, skip_empty := true)";
        if (duckdb_prepare(p->conn, text, &p->serialize) != DuckDBSuccess) {
            std::string message = duckdb_prepare_error(p->serialize);
            return std::unexpected(message);
        }
        return p;
    }

    void release(std::unique_ptr<Parser> p) {
        std::lock_guard lk(mu_);
        if (idle_.size() < kIdleParsers) idle_.push_back(std::move(p));
    }

private:
    ParserPool() {
        duckdb_config config = nullptr;
        duckdb_create_config(&config);
        duckdb_set_config(config, "autoinstall_known_extensions", "false");
        duckdb_set_config(config, "autoload_known_extensions", "false");
        duckdb_set_config(config, "allow_community_extensions", "false");
        duckdb_set_config(config, "enable_external_access", "false");
        // A parse is one small task: run it on the caller's thread rather than
        // hand it to worker threads and wake them.
        duckdb_set_config(config, "threads", "1");
        duckdb_set_config(config, "lock_configuration", "true");
        char* error = nullptr;
        if (duckdb_open_ext(nullptr, &db_, config, &error) != DuckDBSuccess) {
            open_error_ = error ? error : "cannot open the parser database";
            if (error) duckdb_free(error);
            db_ = nullptr;
        }
        duckdb_destroy_config(&config);
    }
    duckdb_database db_ = nullptr;
    std::string open_error_;
    std::mutex mu_;
    std::vector<std::unique_ptr<Parser>> idle_;
};

class Lease {
public:
    explicit Lease(std::unique_ptr<Parser> p) : p_(std::move(p)) {}
    ~Lease() {
        if (p_) ParserPool::instance().release(std::move(p_));
    }
    Parser& operator*() { return *p_; }
    Parser* operator->() { return p_.get(); }

private:
    std::unique_ptr<Parser> p_;
};

ParseError unavailable(std::string_view why) {
    return {ParseErrorKind::Unavailable, fmt::format("the SQL parser is not available: {}", why), 0};
}

std::size_t count_statements(Parser& parser, std::string_view sql) {
    duckdb_extracted_statements extracted = nullptr;
    const std::string text(sql);
    const idx_t count = duckdb_extract_statements(parser.conn, text.c_str(), &extracted);
    duckdb_destroy_extracted(&extracted);
    return static_cast<std::size_t>(count);
}

// The serializer writes a DOUBLE constant that overflows (1e309, a literal of
// hundreds of digits) as a bare Infinity, -Infinity or NaN, which JSON has no
// word for. The walks never read a constant's value, so outside strings each
// becomes null; the text is otherwise copied as it is.
std::string null_non_finite_numbers(std::string_view tree) {
    std::string out;
    out.reserve(tree.size());
    bool in_string = false;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const char c = tree[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < tree.size()) {
                out += tree[++i];
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') in_string = true;
        const std::size_t at = c == '-' ? i + 1 : i;
        bool replaced = false;
        for (std::string_view word : {"Infinity", "NaN"})
            if (tree.substr(at).starts_with(word)) {
                out += "null";
                i = at + word.size() - 1;
                replaced = true;
                break;
            }
        if (!replaced) out += c;
    }
    return out;
}

nlohmann::json read_tree(const std::string& tree) {
    nlohmann::json doc = nlohmann::json::parse(tree.data(), tree.data() + tree.size(), nullptr, false);
    if (!doc.is_discarded()) return doc;
    const std::string tolerant = null_non_finite_numbers(tree);
    return nlohmann::json::parse(tolerant.data(), tolerant.data() + tolerant.size(), nullptr, false);
}

// One VARCHAR result of a prepared statement run with `text` as its argument.
std::expected<std::string, ParseError> run_text(duckdb_prepared_statement statement, std::string_view text) {
    duckdb_clear_bindings(statement);
    if (duckdb_bind_varchar_length(statement, 1, text.data(), text.size()) != DuckDBSuccess)
        return std::unexpected(ParseError{ParseErrorKind::Syntax, "the SQL text is not valid UTF-8", 0});
    duckdb_result result;
    if (duckdb_execute_prepared(statement, &result) != DuckDBSuccess) {
        std::string message = duckdb_result_error(&result) ? duckdb_result_error(&result) : "unknown error";
        duckdb_destroy_result(&result);
        return std::unexpected(ParseError{ParseErrorKind::Syntax, std::move(message), 0});
    }
    duckdb_string value = duckdb_value_string(&result, 0, 0);
    std::string out = value.data ? std::string(value.data, value.size) : std::string();
    if (value.data) duckdb_free(value.data);
    duckdb_destroy_result(&result);
    return out;
}

// Each expression goes into a statement of its own, SELECT <expression>, the
// least the deserializer reads; the list of them is rendered in one query.
std::string deparse_input(const std::vector<const nlohmann::json*>& expressions) {
    std::string docs = "[";
    for (const nlohmann::json* expression : expressions) {
        if (docs.size() > 1) docs += ',';
        docs += R"({"error":false,"statements":[{"node":{"type":"SELECT_NODE","modifiers":[],"cte_map":{"map":[]},)"
                R"("select_list":[)";
        if (expression->is_object() && expression->contains("alias")) {
            nlohmann::json bare = *expression;
            bare.erase("alias");
            docs += bare.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        } else {
            docs += expression->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
        docs += R"(],"from_table":{"type":"EMPTY"},"aggregate_handling":"STANDARD_HANDLING"}}]})";
    }
    docs += ']';
    return docs;
}

std::expected<std::vector<std::string>, ParseError> deparse_all(duckdb_prepared_statement deparse,
                                                                const std::vector<const nlohmann::json*>& expressions) {
    auto answer = run_text(deparse, deparse_input(expressions));
    if (!answer) return std::unexpected(std::move(answer.error()));
    const nlohmann::json texts = nlohmann::json::parse(*answer, nullptr, false);
    if (!texts.is_array() || texts.size() != expressions.size())
        return std::unexpected(
            ParseError{ParseErrorKind::Syntax, "DuckDB's deparser answered in a form that cannot be read", 0});
    std::vector<std::string> out;
    out.reserve(texts.size());
    constexpr std::string_view kSelect = "SELECT ";
    for (const auto& text : texts) {
        std::string sql = text.is_string() ? text.get<std::string>() : std::string();
        out.push_back(sql.starts_with(kSelect) ? sql.substr(kSelect.size()) : std::move(sql));
    }
    return out;
}

}  // namespace

std::expected<std::vector<std::string>, ParseError> render_expressions(
    const std::vector<const nlohmann::json*>& expressions) {
    if (expressions.empty()) return std::vector<std::string>();
    auto leased = ParserPool::instance().acquire();
    if (!leased) return std::unexpected(unavailable(leased.error()));
    Lease parser(std::move(*leased));
    if (!parser->deparse) {
        const char* text =
            "SELECT to_json(list_transform(json_extract($1::VARCHAR, '$[*]'), lambda d: json_deserialize_sql(d)))";
        if (duckdb_prepare(parser->conn, text, &parser->deparse) != DuckDBSuccess) {
            std::string message = duckdb_prepare_error(parser->deparse);
            duckdb_destroy_prepare(&parser->deparse);
            parser->deparse = nullptr;
            return std::unexpected(unavailable(message));
        }
    }
    auto rendered = deparse_all(parser->deparse, expressions);
    if (rendered) return rendered;
    // One tree the deserializer refuses fails the whole list; the others
    // are still worth their text.
    std::vector<std::string> out;
    out.reserve(expressions.size());
    for (const nlohmann::json* expression : expressions) {
        auto one = deparse_all(parser->deparse, {expression});
        out.push_back(one ? std::move(one->front()) : std::string());
    }
    return out;
}

std::expected<std::string, ParseError> serialize_sql_text(std::string_view sql) {
    auto leased = ParserPool::instance().acquire();
    if (!leased) return std::unexpected(unavailable(leased.error()));
    Lease parser(std::move(*leased));
    return run_text(parser->serialize, sql);
}

std::expected<ParsedSql, ParseError> parse_sql(std::string_view sql) {
    auto leased = ParserPool::instance().acquire();
    if (!leased) return std::unexpected(unavailable(leased.error()));
    Lease parser(std::move(*leased));
    const std::string text = rewrite_backticks(sql);
    auto answer = run_text(parser->serialize, text);
    if (!answer) return std::unexpected(std::move(answer.error()));
    const std::string& tree = *answer;
    nlohmann::json doc = read_tree(tree);
    // The parser ran and answered; what it wrote is about this text.
    if (doc.is_discarded() || !doc.is_object())
        return std::unexpected(
            ParseError{ParseErrorKind::Syntax, "DuckDB's parser wrote a syntax tree for this text that cannot be read", 0});
    if (doc.value("error", false)) {
        ParseError error;
        error.message = doc.value("error_message", "");
        if (doc.value("error_type", "") != "not implemented") {
            error.kind = ParseErrorKind::Syntax;
        } else {
            // The serializer stops at the first statement that is not a
            // SELECT, so it cannot tell one such statement from several; the
            // splitter can.
            error.kind = ParseErrorKind::NotQuery;
            error.statement_count = count_statements(*parser, text);
        }
        return std::unexpected(std::move(error));
    }
    ParsedSql parsed;
    auto it = doc.find("statements");
    if (it != doc.end() && it->is_array())
        for (auto& st : *it) parsed.statements.push_back(std::move(st));
    return parsed;
}

}  // namespace korvu::sql
